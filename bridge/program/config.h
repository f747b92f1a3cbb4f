// What `vexa bridge` does: which universes go to which interfaces, and how.
// Built from the command line or a TOML file; a bad configuration is refused
// with where and why, before anything starts.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/frame.h"
#include "merge/artnet_merger.h"
#include "output/output_slot.h"

namespace bridge {
namespace program {

enum class Protocol : uint8_t { Sacn, Artnet };

struct Mapping {
    Protocol protocol = Protocol::Sacn;
    uint16_t universe = 0;  // sACN universe, or the Art-Net Port-Address
    std::string interfaceId;
    merge::MergeMode mode = merge::MergeMode::Htp;  // Art-Net only
};

struct BridgeConfig {
    std::vector<Mapping> mappings;
    double statusInterval = 10;  // seconds; 0: no status line
    output::OutputConfig output;
    double duration = 0;  // seconds; 0: until SIGINT/SIGTERM
};

// "1=2468" (sACN universe 1-63999) or "0:0:1=2469" (Art-Net Net:Sub-Net:
// Universe, or one Port-Address number). Returns false with `error` set.
bool ParseMapping(Protocol protocol, const std::string& text, Mapping* out, std::string* error);

// Reads a TOML file into `config` (mappings are added). On failure `error`
// is "FILE:LINE: reason".
bool LoadConfigFile(const std::string& path, BridgeConfig* config, std::string* error);

// Checks the whole configuration: at least one mapping, no interface mapped
// twice, no universe mapped twice.
bool CheckConfig(const BridgeConfig& config, std::string* error);

std::string MappingName(const Mapping& m);

}  // namespace program
}  // namespace bridge
