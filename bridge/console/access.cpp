/*
 * Decides the role of a request from its headers, its query and the configured tokens, and keeps
 * no state between calls. Authorize first asks TokensNeeded which of two regimes holds: without
 * tokens the Host must be a loopback one, otherwise a single token is picked and RoleOf compares
 * it. OriginMatchesHost is a separate check that Authorize does not make, so a caller that serves
 * changing requests has to call it as well.
 */
#include "console/access.h"

#include <cctype>

#include "console/http_target.h"

namespace bridge {
namespace console {

namespace {

constexpr std::string_view kCookieName = "vexa_token";

std::string Lower(std::string_view text)
{
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

// Host and port of an authority "name:port", "[v6]:port" or "name".
bool SplitAuthority(std::string_view authority, std::string* host, std::string* port)
{
    if (authority.empty()) return false;
    size_t hostEnd = 0;
    // An IPv6 address has colons of its own, so the port is looked for after the bracket. The
    // brackets stay in the host: "[::1]:8080" gives "[::1]" and "8080".
    if (authority[0] == '[') {
        hostEnd = authority.find(']');
        if (hostEnd == std::string_view::npos) return false;
        ++hostEnd;
    } else {
        hostEnd = authority.find(':');
        if (hostEnd == std::string_view::npos) hostEnd = authority.size();
    }
    *host = Lower(authority.substr(0, hostEnd));
    std::string_view rest = authority.substr(hostEnd);
    if (rest.empty()) {
        *port = "80";
        return !host->empty();
    }
    if (rest[0] != ':' || rest.size() == 1) return false;
    rest.remove_prefix(1);
    for (const char c : rest)
        if (c < '0' || c > '9') return false;
    *port = std::string(rest);
    return !host->empty();
}

bool IsLoopbackIpv4(std::string_view host)
{
    if (host.substr(0, 4) != "127.") return false;
    int parts = 0;
    size_t start = 0;
    // With <= a trailing dot still gives one more part, an empty one, so "127.0.0." is refused.
    // After the last part, start is size + 1 and the loop ends.
    while (start <= host.size()) {
        size_t end = host.find('.', start);
        if (end == std::string_view::npos) end = host.size();
        const std::string_view part = host.substr(start, end - start);
        if (part.empty() || part.size() > 3) return false;
        unsigned value = 0;
        for (const char c : part) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + static_cast<unsigned>(c - '0');
        }
        if (value > 255) return false;
        ++parts;
        start = end + 1;
    }
    return parts == 4;
}

AccessDecision Refuse(int status, std::string reason)
{
    AccessDecision decision;
    decision.status = status;
    decision.reason = std::move(reason);
    return decision;
}

// A token that is not configured is skipped, because TokenEquals finds two empty strings equal and
// an empty token would otherwise get a role. When both configured tokens are the same, control
// wins.
Role RoleOf(const AccessConfig& config, std::string_view token)
{
    // Both compared every time, so the time taken says nothing of which.
    const bool control = !config.controlToken.empty() && TokenEquals(token, config.controlToken);
    const bool view = !config.viewToken.empty() && TokenEquals(token, config.viewToken);
    if (control) return Role::Control;
    if (view) return Role::View;
    return Role::Refused;
}

}  // namespace

bool TokensNeeded(const AccessConfig& config)
{
    return !config.loopbackOnly || !config.controlToken.empty() || !config.viewToken.empty();
}

bool TokenEquals(std::string_view given, std::string_view secret)
{
    // A different length sets the result at the start, but the loop still runs over the whole
    // secret. For "ab" against "abc" the missing byte is read as 0.
    unsigned difference = given.size() == secret.size() ? 0u : 1u;
    for (size_t i = 0; i < secret.size(); ++i) {
        const auto g = static_cast<unsigned char>(i < given.size() ? given[i] : 0);
        difference |= g ^ static_cast<unsigned char>(secret[i]);
    }
    return difference == 0;
}

bool IsUsableToken(std::string_view token)
{
    if (token.size() < 16 || token.size() > 128) return false;
    for (const char c : token)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '.' && c != '_' && c != '~') return false;
    return true;
}

std::string TokenCookie(std::string_view token)
{
    // The token goes in unescaped, so it must hold no ';' or other character that ends a cookie
    // value; Authorize asks IsUsableToken first.
    return std::string(kCookieName) + "=" + std::string(token) + "; HttpOnly; SameSite=Strict; Path=/";
}

bool IsLoopbackHost(std::string_view authority)
{
    std::string host, port;
    if (!SplitAuthority(authority, &host, &port)) return false;
    return host == "localhost" || host == "[::1]" || IsLoopbackIpv4(host);
}

bool OriginMatchesHost(const HttpRequest& request)
{
    constexpr std::string_view kScheme = "http://";
    const std::string_view origin = request.origin;
    if (Lower(origin.substr(0, kScheme.size())) != kScheme) return false;
    std::string originHost, originPort, host, port;
    return SplitAuthority(origin.substr(kScheme.size()), &originHost, &originPort) &&
           SplitAuthority(request.host, &host, &port) && originHost == host && originPort == port;
}

AccessDecision Authorize(const AccessConfig& config, const HttpRequest& request, bool pageFetch, std::string_view query)
{
    if (!TokensNeeded(config)) {
        if (!IsLoopbackHost(request.host))
            return Refuse(403, "this console answers requests to a loopback address only");
        AccessDecision decision;
        decision.role = Role::Control;
        return decision;
    }
    // The first place that holds a token decides: the header, then the
    // page's query (a new token replaces an old cookie), then the cookie.
    std::string token;
    bool fromQuery = false;
    // A malformed header is refused outright, even when the cookie holds a valid token.
    if (!request.authorization.empty()) {
        const std::string_view header = request.authorization;
        // "Bearer " is 7 characters, so a header of that size or less carries no token.
        if (header.size() <= 7 || Lower(header.substr(0, 7)) != "bearer ")
            return Refuse(401, "the Authorization header must be \"Bearer TOKEN\"");
        token = std::string(header.substr(7));
    } else if (pageFetch && QueryValue(query, "token", &token)) {
        fromQuery = true;
    } else if (!CookieValue(request.cookie, kCookieName, &token)) {
        return Refuse(401, "this console needs its token");
    }
    AccessDecision decision;
    decision.role = RoleOf(config, token);
    if (decision.role == Role::Refused) return Refuse(401, "the token is not valid");
    if (fromQuery && IsUsableToken(token)) decision.setCookie = TokenCookie(token);
    return decision;
}

}  // namespace console
}  // namespace bridge
