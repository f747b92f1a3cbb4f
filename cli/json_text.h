// Writing the flat JSON records of --json: strings quoted and escaped.
#pragma once
#include <string>

namespace vexacli {

// text as a JSON string, quotes included: ", \ and control characters
// escaped; bytes of 0x80 and above are passed on (the library's texts are
// UTF-8).
std::string JsonString(const std::string& text);

}  // namespace vexacli
