// The [[show]] tables of the bridge's TOML file.
#pragma once
#include <toml++/toml.h>

#include <string>

#include "program/config.h"

namespace bridge {
namespace program {

// Each [[show]]: name, file, priority, loop, at_start, and a trigger
// (trigger_sacn = UNIVERSE or trigger_artnet = "NET:SUB:UNI", trigger_slot,
// trigger_level). False with "FILE:LINE: reason".
bool LoadShowTables(const std::string& path, const toml::table& root, BridgeConfig* config, std::string* error);

}  // namespace program
}  // namespace bridge
