// The snapshots of a bridge: NAME.snapshot files in its state folder (the
// folder of its state file), read and written whole. A name is checked
// before any file is named by it; a snapshot is written under a new name and
// renamed over the old one, so a reader (a bridge starting with it as its
// loss scene) never sees a part.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "common/frame.h"
#include "show/snapshot_text.h"

namespace bridge {
namespace program {

// The folder of the state file `statePath` (the default one's when empty).
std::string StateFolder(const std::string& statePath);

// The file of snapshot `name` in `folder`; "" for a name that is not good.
std::string SnapshotPath(const std::string& folder, const std::string& name);

// False with `error`: a bad name, a missing or unreadable file (or one over
// 64 KiB), or the reader's fault with its line.
bool ReadSnapshotFile(const std::string& folder, const std::string& name, show::Snapshot* out, std::string* error);
bool WriteSnapshotFile(const std::string& folder, const std::string& name, const show::Snapshot& snapshot,
                       std::string* error);

struct SnapshotEntry {
    std::string name;
    std::string interfaceId;  // "" when the file names none
    bool hasTaken = false;
    int64_t taken = 0;  // seconds since 1970 (UTC)
    std::string error;  // why the file does not read; "" when it does
};

// Writes `frame` (the output of interface `id`, taken at `unixSeconds`) as
// snapshot `name`. False with `error` for a bad name, a frame of nothing
// (size 0: the interface has been sent nothing) or a file not written.
bool SaveSnapshot(const std::string& folder, const std::string& name, const std::string& id, const Frame& frame,
                  int64_t unixSeconds, std::string* error);

// Every NAME.snapshot in `folder` with a good name, by name.
std::vector<SnapshotEntry> ListSnapshots(const std::string& folder);

}  // namespace program
}  // namespace bridge
