// The console's requests and answers between Beast's messages and the
// core's (console/http_types.h), with the headers every answer carries:
// no caching of /api/, and for pages a content security policy that allows
// only the program's own files and its WebSocket. Pure functions.
#pragma once
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <string>
#include <string_view>

#include "console/http_types.h"

namespace bridge {
namespace program {

using BeastRequest = boost::beast::http::request<boost::beast::http::string_body>;
using BeastResponse = boost::beast::http::response<boost::beast::http::string_body>;

// The policy sent with every page (not with /api/).
extern const char* const kConsolePagePolicy;

// The target's path: up to a '?' or '#'.
std::string_view TargetPath(std::string_view target);
// Whether the target is the API's (its path starts "/api/" or is "/api").
bool IsApiTarget(std::string_view target);
// Whether the target is the live feed's, /api/live (any query).
bool IsLiveTarget(std::string_view target);

console::HttpRequest ToHttpRequest(const BeastRequest& request, const std::string& peer);

// `response` as sent for `request`: its status, type, body and headers
// (one with a line break or NUL in its name or value, or over 8 KiB, is left out), the
// console's own headers set over any of the same name, keep-alive as the
// request asks, no body for HEAD.
BeastResponse ToBeastResponse(const console::HttpResponse& response, const BeastRequest& request);

// {"error":reason} as JSON text, whatever bytes `reason` holds (quotes,
// control characters, bytes that are not UTF-8 replaced by U+FFFD).
std::string ErrorBody(std::string_view reason);

// A refusal the transport makes itself (ErrorBody(reason)); the connection
// closes after it.
BeastResponse RefusalResponse(boost::beast::http::status status, std::string_view reason, std::string_view target);

}  // namespace program
}  // namespace bridge
