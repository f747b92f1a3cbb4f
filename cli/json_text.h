// The JSON the commands print (--json): nlohmann-json values, each object's
// fields in the order they were set.
#pragma once
#include <nlohmann/json.hpp>
#include <string>

namespace vexacli {

using JsonRecord = nlohmann::ordered_json;

// `value` as text: on one line, or indented by `indent` spaces per level.
// Text that is not UTF-8 (an interface's serial is the device's bytes) is
// written with U+FFFD in its place, never refused; control characters are
// escaped.
std::string JsonText(const JsonRecord& value, int indent = -1);

}  // namespace vexacli
