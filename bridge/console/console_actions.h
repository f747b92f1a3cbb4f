// The changes the console makes, applied to the model and logged with the
// address that asked: one place for the HTTP routes and the WebSocket. The
// requests come checked (local_request.h). A set is logged when it takes a
// slot not already held in its mode, not when it only moves held values (a
// fader being dragged); a release and a blackout always.
#pragma once
#include <string_view>

#include "console/console_model.h"
#include "console/local_request.h"

namespace bridge {
namespace console {

void ApplyLocalSet(ConsoleModel& model, std::string_view id, LocalLayer& layer, const LocalSetRequest& request,
                   std::string_view peer);
void ApplyLocalRelease(ConsoleModel& model, std::string_view id, LocalLayer& layer, const LocalReleaseRequest& request,
                       std::string_view peer);
void ApplyBlackout(ConsoleModel& model, bool on, std::string_view peer);

}  // namespace console
}  // namespace bridge
