// The bridge's lasting state: its sACN identity (CID), made once and kept in
// a small TOML file so that receivers see the same source after a restart.
#pragma once
#include <string>

#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

// Reads the CID from `path`; when the file does not exist, makes a new CID
// (random, UUID version 4) and writes the file (its folder too). False with
// `error` set when the file exists but holds no CID (it is left alone). A new
// CID that cannot be written is still used; `warning` says so.
bool LoadOrCreateCid(const std::string& path, sacn::Cid* cid, std::string* error, std::string* warning);

std::string CidText(const sacn::Cid& cid);
bool ParseCid(const std::string& text, sacn::Cid* cid);

}  // namespace program
}  // namespace bridge
