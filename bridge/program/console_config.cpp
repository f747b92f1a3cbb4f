/*
 * Turns the console's listen text into an address and a port, and refuses settings the console
 * could not start with. CheckConsoleConfig runs ParseListen only for its verdict and drops the
 * parsed values, so whoever needs them parses again. No state is kept: a refusal is false with the
 * reason in `error`.
 */
#include "program/console_config.h"

#include <boost/asio/ip/address.hpp>
#include <cstdlib>

#include "console/access.h"

namespace bridge {
namespace program {

bool ParseListen(const std::string& text, std::string* address, uint16_t* port, std::string* error)
{
    const size_t colon = text.rfind(':');
    // At most five digits may follow the last colon, so strtoul cannot overflow and the range
    // check below sees the true number.
    bool ok = colon != std::string::npos && colon > 0 && colon + 1 < text.size() && text.size() - colon - 1 <= 5 &&
              text.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    std::string host = ok ? text.substr(0, colon) : std::string();
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    const unsigned long number = ok ? std::strtoul(text.c_str() + colon + 1, nullptr, 10) : 0;
    boost::system::error_code e;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(host, e);
    // An IPv6 address needs its brackets: "[::1]:9090" gives ::1 and 9090, while "::1:9090" splits
    // at the same colon but is refused.
    if (!ok || e || number < 1 || number > 65535 || (parsed.is_v6() && text.front() != '[')) {
        *error = "'" + text + "' is not ADDRESS:PORT (an IP address, [::1] for IPv6, and a port 1-65535)";
        return false;
    }
    *address = host;
    *port = static_cast<uint16_t>(number);
    return true;
}

bool IsLoopbackAddress(const std::string& address)
{
    boost::system::error_code e;
    const boost::asio::ip::address parsed = boost::asio::ip::make_address(address, e);
    return !e && parsed.is_loopback();
}

bool CheckConsoleConfig(const ConsoleConfig& console, std::string* error)
{
    std::string address;
    uint16_t port = 0;
    // With the console off, its tokens go unchecked.
    if (!console.Enabled()) return true;
    if (!ParseListen(console.listen, &address, &port, error)) return false;
    const struct {
        const char* name;
        const std::string& token;
    } tokens[] = {{"token", console.token}, {"view_token", console.viewToken}};
    for (const auto& t : tokens) {
        if (!t.token.empty() && !console::IsUsableToken(t.token)) {
            *error = std::string("the console's ") + t.name +
                     " is not usable: 16 to 128 of the letters A-Z and a-z, digits and - . _ ~";
            return false;
        }
    }
    // Two empty tokens are no clash.
    if (!console.token.empty() && console.token == console.viewToken) {
        *error = "the console's token and view_token are the same";
        return false;
    }
    return true;
}

}  // namespace program
}  // namespace bridge
