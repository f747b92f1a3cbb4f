// `vexa record`: sACN universes and Art-Net Port-Addresses from the network,
// each merged as the bridge merges it, written with their times to a new
// show file until SIGINT/SIGTERM or the duration's end. One event loop, as
// the bridge's: the receiving sockets, a timer that runs the mergers' loss
// timers and closes the show's blocks, the signals.
#pragma once
#include <string>
#include <vector>

#include "program/config.h"

namespace bridge {
namespace program {

struct RecordConfig {
    std::string path;                // the show file to make
    bool overwrite = false;          // an existing regular file there is emptied
    std::vector<Mapping> universes;  // in the show's order (no interface)
    std::string bind;                // the local IPv4 address; empty: as the bridge chooses
    double duration = 0;             // seconds; 0: until SIGINT/SIGTERM
    // Everything received and merged as for a recording, the show's bytes
    // thrown away and no file made: the cost of receiving alone, which a
    // benchmark sets beside the recording's.
    bool discard = false;
};

enum class RecordEnd {
    Done,         // the show is complete
    Refused,      // nothing recorded: the file exists, or the network or arguments would not do
    WriteFailed,  // the file could not be made or written: it ends at its last whole block
};

// Records; every line it prints goes to standard error.
RecordEnd RunRecord(const RecordConfig& config);

}  // namespace program
}  // namespace bridge
