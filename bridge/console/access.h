// Who may use the console. Listening on a loopback address with no token
// configured, every request may control (its Host must then be a loopback
// name, so a page of another site that renamed itself to 127.0.0.1 is
// refused). Otherwise every request needs the control token or the view-only
// token: in "Authorization: Bearer T", in the cookie vexa_token, or, when the
// page itself is fetched, in "?token=T" (answered with the cookie). Changing
// requests and the WebSocket upgrade must also come from the console's own
// page: an Origin of http:// and the Host the request was sent to. Pure.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>

#include "console/http_types.h"

namespace bridge {
namespace console {

struct AccessConfig {
    std::string controlToken;  // empty: none
    std::string viewToken;     // empty: none
    bool loopbackOnly = true;  // the console listens on loopback addresses only
};

enum class Role : uint8_t { Refused, View, Control };

struct AccessDecision {
    Role role = Role::Refused;
    int status = 0;      // 401 or 403 when refused
    std::string reason;  // when refused
    // A valid token came in the page's query: the answer sets this cookie
    // (the whole Set-Cookie value).
    std::string setCookie;
};

// Tokens are needed unless the console listens on loopback only and no token
// is configured.
bool TokensNeeded(const AccessConfig& config);
// The role of `request`. `pageFetch`: the request fetches a file of the page,
// which may carry the token in its query `query`.
AccessDecision Authorize(const AccessConfig& config, const HttpRequest& request, bool pageFetch,
                         std::string_view query);
// The Origin header is "http://" and the Host header's host:port (names
// compared without case, port 80 implied when absent). False when either is
// missing.
bool OriginMatchesHost(const HttpRequest& request);
// A loopback name or address in a Host header: localhost, 127.x.x.x, [::1],
// with or without a port.
bool IsLoopbackHost(std::string_view host);
// `given` equals `secret`, in a time that depends on the secret's length only.
bool TokenEquals(std::string_view given, std::string_view secret);
// A token the configuration may hold: 16 to 128 of A-Z a-z 0-9 - . _ ~, so
// it travels unchanged in a URL, a cookie and a header.
bool IsUsableToken(std::string_view token);
// The Set-Cookie value that keeps `token` for the page.
std::string TokenCookie(std::string_view token);

}  // namespace console
}  // namespace bridge
