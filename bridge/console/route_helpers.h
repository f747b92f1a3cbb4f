// What the console's routes share: JSON answers and refusals, a body's
// fields read with a reason for each refusal, the log's "console: PEER".
#pragma once
#include <initializer_list>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "console/http_types.h"

namespace bridge {
namespace console {

// `value` as the answer, never cached.
HttpResponse Answer(int status, const nlohmann::json& value);
// {"error": reason}.
HttpResponse Refuse(int status, const std::string& reason);

// The body's string `key`; false with `error` when it is missing (and
// `required`) or not a string, or the body is not an object.
bool TextField(const nlohmann::json& body, const char* key, bool required, std::string* out, std::string* error);
// False with `error` naming the first key of `body` not among `keys`.
bool OnlyKeys(const nlohmann::json& body, std::initializer_list<const char*> keys, std::string* error);

// "console: 10.0.0.5 ", the start of a log line about a request.
std::string From(std::string_view peer);

}  // namespace console
}  // namespace bridge
