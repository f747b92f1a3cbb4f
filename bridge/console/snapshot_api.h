// The console's snapshot routes over its model: the list, a snapshot taken
// of an interface's output, and one played as the interface's local layer
// (parked or htp; released as any layer, DELETE .../local). Bodies come
// parsed; each answer is the route's whole response, refusals included.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "console/console_model.h"
#include "console/http_types.h"

namespace bridge {
namespace console {

// GET /api/snapshots: {"snapshots":[{"name","interface","taken"}, ...]};
// a file that does not read is listed with its "error".
HttpResponse ListSnapshotsRoute(const ConsoleModel& model);
// POST /api/snapshots {"name":"wash","interface":"2468"}: 201 with the
// snapshot's entry; 400 for a bad name or body, 404 for no such interface.
HttpResponse TakeSnapshotRoute(ConsoleModel& model, const nlohmann::json& body, std::string_view peer);
// POST /api/snapshots/NAME/play {"interface":"2468","mode":"park"|"htp"}
// (park when left out): every slot of the snapshot held at its value; the
// layer as GET .../local gives it.
HttpResponse PlaySnapshotRoute(ConsoleModel& model, const std::string& name, const nlohmann::json& body,
                               std::string_view peer);

}  // namespace console
}  // namespace bridge
