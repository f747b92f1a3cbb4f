// What the system the program runs on needs before a user may open an
// interface. One source per system, chosen by cli/CMakeLists.txt.
#pragma once

namespace vexacli {

// The hint printed under "no interface found".
const char* NoInterfaceHint();

}  // namespace vexacli
