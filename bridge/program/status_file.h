// The running bridge's status for other processes: the status model as JSON
// in a file beside the state file, replaced whole every second and removed
// when the bridge ends. `vexa bridge --status` reads it. A file, not a
// listening socket: nothing to reach from the network, and the file's
// folder's permissions decide who may read it.
#pragma once
#include <string>

#include "program/status_model.h"

namespace bridge {
namespace program {

// Seconds after which a status file counts as left behind by a bridge that
// did not end cleanly.
constexpr double kStatusStaleSeconds = 5;

// "<state file's name>.status.json" beside the state file `statePath`
// (empty: the default state file).
std::string StatusFilePath(const std::string& statePath);

// Whether the state file `statePath` (empty: the default) and the status
// file beside it can be named to the system: paths are taken as UTF-8, and
// a name that is not (Windows: an argument outside UTF-8) is refused here,
// with `error`, before anything starts.
bool CheckStatePath(const std::string& statePath, std::string* error);

// Writes `json` to a new file and puts it in the place of `path`.
bool WriteStatusFile(const std::string& path, const std::string& json, std::string* error);

// The JSON of a running bridge's status file; false with `error` when there
// is none, it cannot be read or it is stale.
bool ReadStatusFile(const std::string& path, std::string* json, std::string* error);

}  // namespace program
}  // namespace bridge
