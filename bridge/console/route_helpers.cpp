/*
 * Builds the JSON responses of the console's routes and checks the fields of their bodies. The
 * checks return false with a reason in the error text, which a route passes to Refuse. Refuse goes
 * through Answer, so refusals carry the same content type and no-store header as answers.
 */
#include "console/route_helpers.h"

#include "console/console_json.h"

namespace bridge {
namespace console {

using nlohmann::json;

HttpResponse Answer(int status, const json& value)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = DumpJson(value);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse Refuse(int status, const std::string& reason)
{
    HttpResponse response = Answer(status, json::object());
    response.body = ErrorJson(reason);
    return response;
}

// The body's string `key`; false with `error` when it is missing or not one.
bool TextField(const json& body, const char* key, bool required, std::string* out, std::string* error)
{
    if (!body.is_object()) {
        *error = "the body must be a JSON object";
        return false;
    }
    const auto found = body.find(key);
    if (found == body.end()) {
        if (required) *error = std::string("\"") + key + "\" is missing";
        // A missing optional field counts as success and leaves the output untouched, so a default
        // the caller put there stands.
        return !required;
    }
    if (!found->is_string()) {
        *error = std::string("\"") + key + "\" must be a string";
        return false;
    }
    *out = found->get<std::string>();
    return true;
}

bool OnlyKeys(const json& body, std::initializer_list<const char*> keys, std::string* error)
{
    // The body must already be known to be an object: key() throws on an array's elements.
    for (auto it = body.begin(); it != body.end(); ++it) {
        bool known = false;
        for (const char* k : keys) known = known || it.key() == k;
        if (!known) {
            *error = "unknown field \"" + it.key() + "\"";
            return false;
        }
    }
    return true;
}

std::string From(std::string_view peer) { return "console: " + std::string(peer.empty() ? "?" : peer) + " "; }

}  // namespace console
}  // namespace bridge
