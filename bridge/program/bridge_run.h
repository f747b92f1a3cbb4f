// `vexa bridge`: runs the configuration until SIGINT/SIGTERM (or its
// duration) and returns the program's exit status.
#pragma once
#include "program/config.h"
#include "program/status_model.h"

namespace bridge {
namespace program {

// With `last`, the status at the end (the interfaces still open) is also
// given to the caller.
int RunBridge(const BridgeConfig& config, BridgeStatus* last = nullptr);

}  // namespace program
}  // namespace bridge
