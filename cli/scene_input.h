// Scenes read from a file or standard input: SLOT=VALUE assignments a line
// at a time, each line bounded, a read error told apart from the end.
#pragma once
#include <cstddef>
#include <cstdio>
#include <string>

#include "slot_parser.h"

namespace vexacli {

// The longest line taken, its newline not counted: far beyond any scene a
// person writes (every slot named once takes under 4 KiB), and small enough
// that an input without newlines (a device, a binary file) is refused at
// once instead of being held in memory whole.
constexpr size_t kMaxLineBytes = 65536;

enum class LineRead {
    kLine,     // *line holds the next line, without its newline
    kEnd,      // the input has ended; nothing more was read
    kTooLong,  // the line runs past kMaxLineBytes
    kError,    // the system reported a read error (errno says which)
};

// Reads the next line of in into *line.
LineRead ReadLine(std::FILE* in, std::string* line);

enum class SceneRead {
    kRead,        // every assignment applied
    kUnreadable,  // a read error
    kRefused,     // a line too long, or one that does not parse
};

// Applies every assignment read from in until its end (see
// ApplyAssignmentLine). Stops with the reason in *error at a read error or at
// the first line that is too long or does not parse; `origin` names the input
// there ("line 3 of 'scene.txt': ...", "cannot read standard input: ...").
SceneRead ReadAssignments(std::FILE* in, const std::string& origin, Scene* scene, std::string* error);

}  // namespace vexacli
