// Files the bridge puts in place whole (the state file, the status file):
// written under a new name of their own beside the old file, then renamed
// over it, so that a reader sees the old file or the new one, never a part.
// Their readers' side, SharedReader, is declared in platform.h.
#pragma once
#include <string>

#include "program/platform.h"

namespace bridge {
namespace program {

// Puts a file holding `text` in the place of `path` (its folder made when
// missing), readable by `readers`. With `toDisk`, returns only once the file
// and its name are on disk. False with `why` when it cannot; the old file is
// then as it was.
bool ReplaceFileWithText(const std::string& path, const std::string& text, FileReaders readers, bool toDisk,
                         std::string* why);

}  // namespace program
}  // namespace bridge
