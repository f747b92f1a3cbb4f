// The web console's configuration: where it listens, its tokens and, for
// `vexa console`, the interfaces it drives beyond the mappings'. From the
// command line (--http, -d) or the [console] table of the TOML file.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace bridge {
namespace program {

struct ConsoleConfig {
    std::string listen;     // "ADDRESS:PORT"; empty: no console
    std::string token;      // the control token; empty: none configured
    std::string viewToken;  // the view-only token; empty: none
    // Interfaces the console drives that no mapping names (vexa console -d).
    std::vector<std::string> interfaces;
    // Every attached interface, those plugged in later too (vexa console
    // without -d).
    bool everyInterface = false;

    bool Enabled() const { return !listen.empty(); }
};

// "127.0.0.1:9090", "[::1]:9090": an IP address and a port 1-65535. False
// with `error` when it is not.
bool ParseListen(const std::string& text, std::string* address, uint16_t* port, std::string* error);
// The address is a loopback one (127.0.0.0/8, ::1).
bool IsLoopbackAddress(const std::string& address);
// The listen address parses and the tokens are usable ones; false with `error`.
bool CheckConsoleConfig(const ConsoleConfig& console, std::string* error);

}  // namespace program
}  // namespace bridge
