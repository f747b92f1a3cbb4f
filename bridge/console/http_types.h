// One HTTP request and its answer as the console's core sees them. The
// transport fills an HttpRequest from what it read and sends the HttpResponse
// back as it is; the core never sees a socket.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace bridge {
namespace console {

// The largest request body (and WebSocket message) the console takes; the
// transport may stop reading beyond it and say so in HttpRequest::bodySize.
constexpr size_t kMaxBodyBytes = 64 * 1024;

struct HttpRequest {
    std::string method;  // "GET", "PUT", "DELETE", "POST", ...
    std::string target;  // as sent: "/api/interfaces/2468/local", "/?token=T"
    // Header values; an empty string is a header the request did not carry.
    std::string host;
    std::string origin;
    std::string authorization;
    std::string cookie;
    std::string contentType;
    std::string body;
    // The body's size as announced (Content-Length) when the transport did not
    // read all of it; 0 when `body` is the whole body. Either over
    // kMaxBodyBytes is answered 413.
    uint64_t bodySize = 0;
    std::string peer;  // the client's address as text, for the log: "10.0.0.5"
};

struct HttpResponse {
    int status = 200;
    std::string contentType;  // "application/json", or the page file's type
    std::string body;
    // Further headers to send as they are: Allow (405), Set-Cookie (page
    // fetched with its token), WWW-Authenticate (401), Cache-Control.
    std::vector<std::pair<std::string, std::string>> headers;

    // The value of header `name` (exact spelling), or "" when not set.
    std::string Header(const std::string& name) const
    {
        for (const auto& h : headers)
            if (h.first == name) return h.second;
        return std::string();
    }
};

}  // namespace console
}  // namespace bridge
