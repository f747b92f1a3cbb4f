// The console's show routes over its model: the list, a show started (as a
// source of the universes it holds, at its priority) and stopped. Bodies
// come parsed; each answer is the route's whole response, refusals included.
#pragma once
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "console/console_model.h"
#include "console/http_types.h"

namespace bridge {
namespace console {

// GET /api/shows: {"shows":[...]}, each as /api/status gives it.
HttpResponse ListShowsRoute(const ConsoleModel& model);
// POST /api/shows/NAME/play {"priority":99,"loop":true} (both may be left
// out: the show's own): 200 with the list; 400 for a bad name or body, 404
// for no such show.
HttpResponse PlayShowRoute(ConsoleModel& model, const std::string& name, const nlohmann::json& body,
                           std::string_view peer);
// POST /api/shows/NAME/stop: 200 with the list; 409 when it does not play.
HttpResponse StopShowRoute(ConsoleModel& model, const std::string& name, std::string_view peer);

}  // namespace console
}  // namespace bridge
