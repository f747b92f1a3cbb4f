/*
 * Reads assignments line by line and applies each line to the scene as it arrives, so after a
 * failure the lines before it remain applied.
 */
#include "scene_input.h"

#include <cerrno>
#include <cstring>

namespace vexacli {

LineRead ReadLine(std::FILE* in, std::string* line)
{
    line->clear();
    for (;;) {
        const int c = std::getc(in);
        if (c == EOF) {
            if (std::ferror(in) != 0) return LineRead::kError;
            // A last line without a newline still counts as a line; only an empty one means the
            // end.
            return line->empty() && std::feof(in) != 0 ? LineRead::kEnd : LineRead::kLine;
        }
        if (c == '\n') return LineRead::kLine;
        // Tested after the newline, so a line of exactly 65536 bytes passes.
        if (line->size() == kMaxLineBytes) return LineRead::kTooLong;
        line->push_back(static_cast<char>(c));
    }
}

SceneRead ReadAssignments(std::FILE* in, const std::string& origin, Scene* scene, std::string* error)
{
    std::string line;
    line.reserve(kMaxLineBytes);
    for (long number = 1;; ++number) {
        // Cleared for each line so that a value left by an earlier call is not reported; EIO
        // stands in when none is set.
        errno = 0;
        switch (ReadLine(in, &line)) {
        case LineRead::kEnd: return SceneRead::kRead;
        case LineRead::kError:
            *error = "cannot read " + origin + ": " + std::strerror(errno != 0 ? errno : EIO);
            return SceneRead::kUnreadable;
        case LineRead::kTooLong:
            *error = "line " + std::to_string(number) + " of " + origin + " is longer than " +
                     std::to_string(kMaxLineBytes) + " bytes";
            return SceneRead::kRefused;
        case LineRead::kLine: break;
        }
        std::string why;
        if (!ApplyAssignmentLine(line, scene, &why)) {
            *error = "line " + std::to_string(number) + " of " + origin + ": " + why;
            return SceneRead::kRefused;
        }
    }
}

}  // namespace vexacli
