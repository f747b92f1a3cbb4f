// `vexa bridge`: runs the configuration until SIGINT/SIGTERM (or its
// duration) and returns the program's exit status.
#pragma once
#include "program/config.h"
#include "program/status_file.h"
#include "program/status_model.h"
#include "program/status_writer.h"

namespace bridge {
namespace program {

// With `last`, the status at the end (the interfaces still open) is also
// given to the caller. `writeStatus` writes the status file (on a thread of
// its own).
int RunBridge(const BridgeConfig& config, BridgeStatus* last = nullptr, StatusFileWrite writeStatus = WriteStatusFile);

}  // namespace program
}  // namespace bridge
