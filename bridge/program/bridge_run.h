// `vexa bridge`: runs the configuration until SIGINT/SIGTERM (or its
// duration) and returns the program's exit status.
#pragma once
#include "program/config.h"

namespace bridge {
namespace program {

int RunBridge(const BridgeConfig& config);

}  // namespace program
}  // namespace bridge
