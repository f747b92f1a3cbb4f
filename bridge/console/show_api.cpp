/*
 * Lists, starts and stops shows by checking the request, calling the model and turning its result
 * into an HTTP response. The name, and for a start the body, are checked before the model is
 * called, so a malformed request is answered with 400 without reaching it. A successful start or
 * stop answers with the list read afresh from the model.
 */
#include "console/show_api.h"

#include "console/route_helpers.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

int StatusOf(ShowResult result)
{
    switch (result) {
    case ShowResult::Ok: return 200;
    case ShowResult::BadRequest: return 400;
    case ShowResult::NotFound: return 404;
    case ShowResult::NotPlaying: return 409;
    }
    // Reached only by a value outside the enumerators above.
    return 500;
}

HttpResponse List(const ConsoleModel& model)
{
    // Parsing with exceptions off yields a discarded value for bad text; that is no array, so the
    // client gets an empty list instead of the route throwing.
    json shows = json::parse(model.ShowsJson(), nullptr, false);
    if (!shows.is_array()) shows = json::array();
    return Answer(200, json{{"shows", std::move(shows)}});
}

bool CheckName(const std::string& name, std::string* error)
{
    if (const char* problem = show::SnapshotNameProblem(name)) {
        *error = "'" + name + "' is not a show's name (" + problem + ")";
        return false;
    }
    return true;
}

// {"priority": 0-200, "loop": true|false}, each optional.
bool PlayFields(const json& body, int* priority, int* loop, std::string* error)
{
    if (!body.is_object()) {
        *error = "the body must be a JSON object";
        return false;
    }
    if (!OnlyKeys(body, {"priority", "loop"}, error)) return false;
    const auto p = body.find("priority");
    if (p != body.end()) {
        // 5.0 is refused as it is not stored as an integer. A number too large for int64_t turns
        // negative in the conversion, so it fails the lower bound.
        if (!p->is_number_integer() || p->get<int64_t>() < 0 || p->get<int64_t>() > 200) {
            *error = "\"priority\" must be a whole number, 0-200";
            return false;
        }
        *priority = static_cast<int>(p->get<int64_t>());
    }
    const auto l = body.find("loop");
    if (l != body.end()) {
        if (!l->is_boolean()) {
            *error = "\"loop\" must be true or false";
            return false;
        }
        *loop = l->get<bool>() ? 1 : 0;
    }
    return true;
}

}  // namespace

HttpResponse ListShowsRoute(const ConsoleModel& model) { return List(model); }

HttpResponse PlayShowRoute(ConsoleModel& model, const std::string& name, const json& body, std::string_view peer)
{
    // -1 stands for a field left out, since PlayFields writes only those present. That keeps
    // "loop": false, passed as 0, distinct from no loop at all.
    int priority = -1, loop = -1;
    std::string error;
    if (!CheckName(name, &error) || !PlayFields(body, &priority, &loop, &error)) return Refuse(400, error);
    const std::string by = From(peer);
    const ShowResult result = model.PlayShow(name, priority, loop, by.substr(0, by.size() - 1), &error);
    if (result != ShowResult::Ok) return Refuse(StatusOf(result), error);
    return List(model);
}

HttpResponse StopShowRoute(ConsoleModel& model, const std::string& name, std::string_view peer)
{
    std::string error;
    if (!CheckName(name, &error)) return Refuse(400, error);
    const std::string by = From(peer);
    const ShowResult result = model.StopShow(name, by.substr(0, by.size() - 1), &error);
    if (result != ShowResult::Ok) return Refuse(StatusOf(result), error);
    return List(model);
}

}  // namespace console
}  // namespace bridge
