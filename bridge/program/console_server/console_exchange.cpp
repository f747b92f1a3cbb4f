#include "program/console_server/console_exchange.h"

#include <boost/beast/http/field.hpp>
#include <nlohmann/json.hpp>

namespace bridge {
namespace program {

namespace http = boost::beast::http;

const char* const kConsolePagePolicy =
    "default-src 'self'; connect-src 'self' ws: wss:; img-src 'self' data:; style-src 'self'; script-src 'self'";

namespace {

// Beast refuses (by exception) a field of 64 KiB or more; no header of the
// console comes near this bound.
constexpr size_t kMaxHeaderText = 8192;

bool Printable(std::string_view text)
{
    if (text.size() > kMaxHeaderText) return false;
    for (const char c : text)
        if (c == '\r' || c == '\n' || c == '\0') return false;
    return true;
}

// Headers of every answer: /api/ answers are never cached (they are the
// state of now); a page may load nothing but the program's own files and
// connect nowhere but back, so a value shown on it cannot fetch or run
// anything.
void SetConsoleHeaders(BeastResponse* out, std::string_view target)
{
    if (IsApiTarget(target)) {
        out->set(http::field::cache_control, "no-store");
    } else {
        out->set("Content-Security-Policy", kConsolePagePolicy);
    }
    out->set("X-Content-Type-Options", "nosniff");
    out->set("Referrer-Policy", "no-referrer");
}

}  // namespace

std::string_view TargetPath(std::string_view target) { return target.substr(0, target.find_first_of("?#")); }

bool IsApiTarget(std::string_view target)
{
    const std::string_view path = TargetPath(target);
    return path == "/api" || path.substr(0, 5) == "/api/";
}

bool IsLiveTarget(std::string_view target) { return TargetPath(target) == "/api/live"; }

console::HttpRequest ToHttpRequest(const BeastRequest& request, const std::string& peer)
{
    console::HttpRequest out;
    out.method = std::string(request.method_string());
    out.target = std::string(request.target());
    out.host = std::string(request[http::field::host]);
    out.origin = std::string(request[http::field::origin]);
    out.authorization = std::string(request[http::field::authorization]);
    out.cookie = std::string(request[http::field::cookie]);
    out.contentType = std::string(request[http::field::content_type]);
    out.body = request.body();
    out.peer = peer;
    return out;
}

BeastResponse ToBeastResponse(const console::HttpResponse& response, const BeastRequest& request)
{
    BeastResponse out;
    out.version(request.version());
    // Beast takes any three-digit code; anything else from a handler is its fault.
    const bool valid = response.status >= 100 && response.status <= 599;
    out.result(valid ? static_cast<unsigned>(response.status) : 500u);
    for (const auto& header : response.headers) {
        if (header.first.empty() || !Printable(header.first) || !Printable(header.second)) continue;
        out.insert(header.first, header.second);
    }
    if (!response.contentType.empty() && Printable(response.contentType)) {
        out.set(http::field::content_type, response.contentType);
    }
    SetConsoleHeaders(&out, request.target());
    out.keep_alive(request.keep_alive());
    out.body() = response.body;
    out.prepare_payload();
    if (request.method() == http::verb::head) {
        const auto size = out.body().size();
        out.body().clear();
        out.content_length(size);
    }
    return out;
}

std::string ErrorBody(std::string_view reason)
{
    nlohmann::json body = nlohmann::json::object();
    body["error"] = std::string(reason);
    return body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

BeastResponse RefusalResponse(http::status status, std::string_view reason, std::string_view target)
{
    BeastResponse out;
    out.version(11);
    out.result(status);
    out.set(http::field::content_type, "application/json");
    SetConsoleHeaders(&out, target);
    out.keep_alive(false);
    out.body() = ErrorBody(reason);
    out.prepare_payload();
    return out;
}

}  // namespace program
}  // namespace bridge
