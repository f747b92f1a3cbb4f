// The shows of a bridge's configuration: [[show]] tables of the TOML file
// (show_tables.h) and --play on the command line, checked before anything
// starts.
#pragma once
#include <string>

#include "program/config.h"

namespace bridge {
namespace program {

// The show file's extension: NAME.vxs in the state folder.
constexpr const char* kShowFileExtension = ".vxs";

// --play NAME, NAME@PRIORITY or a file (a path with a '/' or ending in .vxs,
// named after the file): played from the start, looped. Added to `config`.
bool ParsePlay(const std::string& text, BridgeConfig* config, std::string* error);

// Names good and not given twice; a loss show names a show of the
// configuration or a file in the state folder.
bool CheckShows(const BridgeConfig& config, std::string* error);

// The file show `s` plays.
std::string ShowFileOf(const BridgeConfig& config, const ShowSetting& s);

}  // namespace program
}  // namespace bridge
