// What `vexa bridge` does: which universes go to which interfaces, and how.
// Built from the command line or a TOML file; a bad configuration is refused
// with where and why, before anything starts.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/frame.h"
#include "merge/artnet_merger.h"
#include "output/loss_behaviour.h"
#include "output/output_slot.h"
#include "program/console_config.h"

namespace bridge {
namespace program {

enum class Protocol : uint8_t { Sacn, Artnet };

// What an output shows when its universe's sources are gone (loss = "...",
// loss_after, loss_fade_in, loss_fade_out); what is not given comes from the
// bridge's loss_policy and blackout_after (loss_config.h).
struct LossSetting {
    bool hasKind = false;
    output::LossKind kind = output::LossKind::Hold;
    std::string look;  // the scene's or show's name
    bool hasAfter = false;
    Millis after = 0;
    Millis fadeIn = 0;
    Millis fadeOut = 0;
    Frame scene;  // the scene's frame, read from its snapshot at start
};

struct Mapping {
    Mapping(Protocol p = Protocol::Sacn, uint16_t u = 0, std::string id = std::string(),
            merge::MergeMode m = merge::MergeMode::Htp)
        : protocol(p), universe(u), interfaceId(std::move(id)), mode(m)
    {
    }

    Protocol protocol = Protocol::Sacn;
    uint16_t universe = 0;  // sACN universe, or the Art-Net Port-Address
    std::string interfaceId;
    merge::MergeMode mode = merge::MergeMode::Htp;  // Art-Net only
    LossSetting loss;
};

// An interface whose input goes to the network: as one sACN universe, one
// Art-Net Port-Address, or both.
struct InputMapping {
    std::string interfaceId;
    bool sacn = false;
    uint16_t sacnUniverse = 0;
    uint8_t priority = 100;  // sACN priority, 0-200
    bool artnet = false;
    uint16_t portAddress = 0;
};

// A slot of a universe on the network that starts a show when its level
// rises to `level` or over (a console's button).
struct ShowTrigger {
    bool enabled = false;
    Protocol protocol = Protocol::Sacn;
    uint16_t universe = 1;  // sACN universe or Art-Net Port-Address
    uint16_t slot = 1;      // 1-512
    uint8_t level = 128;
};

// A show the bridge can play as a source of the universes it holds ([[show]],
// --play): each of its universes merged into the route of the same universe
// (an interface's, into that interface's route) at `priority`.
struct ShowSetting {
    std::string name;  // as snapshots are named
    std::string file;  // empty: NAME.vxs in the state folder
    uint8_t priority = 99;
    bool loop = false;
    bool atStart = false;  // played from the bridge's start
    ShowTrigger trigger;
};

struct NetworkConfig {
    // The local IPv4 address of the network interface the bridge uses
    // (multicast, ArtPollReply, directed broadcast); empty: the first one up
    // that is not loopback, else 127.0.0.1.
    std::string bind;
    std::vector<std::string> sacnTo;    // unicast destinations; empty: multicast
    std::vector<std::string> artnetTo;  // unicast destinations; empty: directed broadcast
    std::string sourceName;             // empty: "vexa bridge on HOST"
    std::string statePath;              // the file keeping the CID; empty: the default
};

struct BridgeConfig {
    std::vector<Mapping> mappings;
    std::vector<InputMapping> inputs;
    NetworkConfig network;
    bool statusJson = false;     // status records as JSON lines on standard output
    double statusInterval = 10;  // seconds; 0: no status line
    output::OutputConfig output;
    double duration = 0;    // seconds; 0: until SIGINT/SIGTERM
    ConsoleConfig console;  // the web console (--http, [console]); off unless it listens
    std::vector<ShowSetting> shows;
    std::string recordPath;  // --record FILE: what goes to the interfaces, as a show; empty: none
};

// "7" (sACN universe 1-63999) or "0:0:1" / "1" (an Art-Net Port-Address).
bool ParseUniverse(Protocol protocol, const std::string& text, uint16_t* out, std::string* error);
// "0"-"200".
bool ParsePriority(const std::string& text, uint8_t* out, std::string* error);

// "1=2468" (sACN universe 1-63999) or "0:0:1=2469" (Art-Net Net:Sub-Net:
// Universe, or one Port-Address number). Returns false with `error` set.
bool ParseMapping(Protocol protocol, const std::string& text, Mapping* out, std::string* error);

// "2468=7" or "2468=7@150" (sACN: interface, universe, priority) or
// "2468=0:0:1" (Art-Net). The input is added to `config`, joining an input of
// the same interface for the other protocol.
bool ParseInput(Protocol protocol, const std::string& text, BridgeConfig* config, std::string* error);

// Reads a TOML file into `config` (mappings are added). On failure `error`
// is "FILE:LINE: reason".
bool LoadConfigFile(const std::string& path, BridgeConfig* config, std::string* error);

// Checks the whole configuration: at least one mapping or input (or an
// interface of the console's own), no interface
// mapped twice as output, no universe mapped twice, no universe both received
// and sent (a loop), addresses that are IPv4 addresses, the console's listen
// address and tokens.
bool CheckConfig(const BridgeConfig& config, std::string* error);

std::string MappingName(const Mapping& m);
std::string PortAddressText(uint16_t portAddress);

}  // namespace program
}  // namespace bridge
