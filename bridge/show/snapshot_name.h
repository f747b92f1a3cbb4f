// A snapshot's name, which is also its file's name in the bridge's state
// folder: so it is checked before any file is named by it. Letters, digits,
// `-`, `_` and `.`; 1 to 64 bytes; no `.` or `-` first (a hidden file, an
// option's look), no `.` last (Windows drops it), no `..`, and none of the
// names Windows keeps for devices (CON, PRN, AUX, NUL, COM0-9, LPT0-9, in
// any case, with or without an extension). Pure.
#pragma once
#include <cstddef>
#include <string>
#include <string_view>

namespace bridge {
namespace show {

constexpr size_t kSnapshotNameMax = 64;
// The file of snapshot NAME is NAME followed by this.
constexpr std::string_view kSnapshotFileExtension = ".snapshot";

// Null when `name` is a good name; otherwise the reason, for an error message.
const char* SnapshotNameProblem(std::string_view name);
inline bool IsSnapshotName(std::string_view name) { return SnapshotNameProblem(name) == nullptr; }

// NAME.snapshot; "" for a name that is not good.
std::string SnapshotFileName(std::string_view name);

}  // namespace show
}  // namespace bridge
