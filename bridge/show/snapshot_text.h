// A snapshot, the start code and slots of one interface's output at a
// moment, as the small text file it is kept in: readable, diffable in version
// control, and writable by hand. Pure: text in, text out. docs/shows.md
// ("Snapshots") gives the format field by field:
//
//   vexa-snapshot 1
//   interface: 2470
//   taken: 2027-01-04T07:10:00Z
//   start-code: 0
//   slots: 512
//     1: 255 255 255   0 ...   (16 values a row: slots 1-16)
//    17:   0   0 ...
//
// `#` begins a comment anywhere on a line. The reader is strict: anything it
// does not know is refused with its line, never guessed at.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "common/frame.h"

namespace bridge {
namespace show {

constexpr unsigned kSnapshotVersion = 1;
constexpr std::string_view kSnapshotFormat = "vexa-snapshot";
constexpr size_t kSnapshotInterfaceMax = 64;  // bytes of the interface's identifier

struct Snapshot {
    // The interface it was taken from, as the bridge names it; "" for
    // none said. One word: no space, control character or `#`.
    std::string interfaceId;
    bool hasTaken = false;
    int64_t taken = 0;  // when, in seconds since 1970 (UTC)
    Frame frame;        // the start code and the slots; size 1 to 513
};

struct SnapshotError {
    size_t line = 0;  // 1-based; 0 for an error of the whole (the writer's)
    std::string message;
};

// The snapshot's text, into `out`. Refuses (false, with the reason) a frame
// of size 0 or above 513 and an interface identifier the reader would not
// read back (empty is fine: the line is left out).
bool WriteSnapshot(const Snapshot& snapshot, std::string* out, SnapshotError* error);

// Reads the text of a snapshot file into `out`. False on the first fault,
// with its line and what is wrong: not a snapshot, a version this program
// does not read, an unknown or repeated field, a field after the slots, a
// slot or value out of range, a slot given twice, anything else.
bool ReadSnapshot(std::string_view text, Snapshot* out, SnapshotError* error);

}  // namespace show
}  // namespace bridge
