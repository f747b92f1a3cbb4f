// What the bridge is doing, in one model: the status line and the JSON
// record (for a later web page) are both printed from it. Built by the I/O
// thread at each status interval; not on any data path.
#pragma once
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "common/frame.h"

namespace bridge {
namespace program {

struct SourceStatus {
    std::string id;     // sACN: the CID; Art-Net: the IP address
    std::string name;   // sACN source name
    int priority = -1;  // sACN universe priority; -1 for Art-Net
    Millis ageMs = 0;   // since its last packet
};

struct InterfaceStatus {
    std::string id;
    std::string state = "waiting";  // waiting (not open), running, disconnected
    uint64_t framesWritten = 0;     // the library's counters (Vexa_GetStatus)
    uint64_t framesSent = 0;
    uint64_t framesReceived = 0;
    uint64_t writesFailed = 0;
    uint64_t readsFailed = 0;
    uint64_t reconnections = 0;
};

struct UniverseStatus {
    bool toInterface = true;  // network to interface; false: interface to network
    bool sacn = true;         // else Art-Net
    std::string universe;     // "7" or "0:0:1"
    std::string name;         // "sACN 7", "Art-Net 0:0:1"
    std::vector<SourceStatus> sources;
    // Network to interface.
    uint64_t packets = 0;
    uint64_t malformed = 0;  // of the protocol, all universes
    uint64_t outOfOrder = 0;
    uint64_t merges = 0;
    uint64_t refused = 0;   // packets of sources beyond the merge's limit
    uint64_t badNames = 0;  // sACN: packets whose source name was not UTF-8 (taken, the name mended)
    uint64_t framesWritten = 0;
    uint64_t framesReplaced = 0;
    // What the interface shows without sources: the behaviour ("hold",
    // "zero", "scene", "show"), its look's name, its state ("network",
    // "waiting", "fading in", "loss look", "fading back") and for how long.
    std::string loss = "hold";
    std::string lossLook;
    std::string lossState = "network";
    Millis lossSinceMs = 0;
    // Interface to network.
    uint64_t framesRead = 0;
    uint64_t packetsSent = 0;
    uint64_t sendErrors = 0;
    uint64_t inputLosses = 0;
    uint8_t priority = 0;
    InterfaceStatus interface;
};

// A show the bridge has read, and where it plays.
struct ShowStatus {
    std::string name;
    std::string file;
    double lengthS = 0;                  // of one round, from the file; 0 when not known
    std::vector<std::string> universes;  // "sACN 1", "Art-Net 0:0:1", "interface 2468"
    std::vector<std::string> playsTo;    // the interfaces its universes go to
    bool playing = false;
    std::string startedBy;  // "start", "trigger", "console 10.0.0.5"
    double positionS = 0;   // in the current round
    uint64_t rounds = 0;
    int priority = 99;
    bool loop = false;
    std::string trigger;  // "sACN 20 slot 1 at 128", or ""
    // The last play (also once it ended): frames handed to the interfaces
    // and how late, in ms after their time.
    uint64_t frames = 0;
    double lateP50Ms = 0;
    double lateP99Ms = 0;
    double lateMaxMs = 0;
};

struct BridgeStatus {
    Millis uptimeMs = 0;
    std::string cid;  // empty when the bridge sends no sACN
    std::string sourceName;
    std::string localAddress;
    uint64_t polls = 0;
    uint64_t pollReplies = 0;
    uint64_t pollsHeld = 0;  // ArtPolls not answered at once (answered later together, or over the budget)
    // Data packets (sACN) and ArtDmx of universes the bridge does not map,
    // dropped from their header alone: not malformed, only for other nodes.
    uint64_t sacnNotOurs = 0;
    uint64_t artnetNotOurs = 0;
    std::vector<std::pair<std::string, uint64_t>> sacnDrops;  // reason, count (non-zero only)
    std::vector<std::pair<std::string, uint64_t>> artnetDrops;
    std::vector<UniverseStatus> universes;
    std::vector<ShowStatus> shows;
};

// `text` in double quotes for a log line: quotes and backslashes escaped,
// control characters (C0, DEL, C1) written as \xNN or \uNNNN, so that a
// name from the network can never end the line or steer a terminal.
std::string LogQuoted(const std::string& text);
// One line per universe, for the log.
std::vector<std::string> StatusLines(const BridgeStatus& status);
// For `vexa bridge --status`: the bridge's own line, then per universe its
// status line and its sources.
std::vector<std::string> StatusReport(const BridgeStatus& status);
// "show lobby: playing at 12.0 s of 60.0 s (start), priority 99, looped, to 2468".
std::string ShowLine(const ShowStatus& show);

// The whole model as one JSON object on one line (the record of
// program/status_json.h).
std::string StatusJson(const BridgeStatus& status);
// The model back from StatusJson's text; false with `error` (why) when the
// text is not such a record.
bool StatusFromJson(const std::string& json, BridgeStatus* status, std::string* error);

}  // namespace program
}  // namespace bridge
