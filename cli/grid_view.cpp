/*
 * Builds the whole screen for one frame as a single string, drawn over the previous one: each line
 * ends by erasing its leftovers, so the grid needs no full clear between frames.
 */
#include "grid_view.h"

#include <cstdio>

#include "slot_parser.h"

namespace vexacli {

std::string RenderGrid(const GridFrame& frame)
{
    std::string out = "\x1b[H";
    char line[160];
    std::snprintf(line, sizeof line,
                  "vexa monitor %s   start code 0x%02X   %d slots   %.1f frames/s   frame %ld\x1b[K\r\n",
                  frame.id.c_str(), frame.startCode, frame.slotCount, frame.fps, frame.number);
    out += line;
    out += "changed slots marked *, Ctrl-C ends\x1b[K\r\n";
    for (int row = 0; row < kSlotCount / kGridColumns; ++row) {
        // Labels the row with its first slot as counted from 1: the second row shows 17.
        std::snprintf(line, sizeof line, "%3d |", row * kGridColumns + 1);
        out += line;
        for (int column = 0; column < kGridColumns; ++column) {
            const int slot = row * kGridColumns + column;
            // Past the frame's end neither slots nor marked is read; with slotCount 20, the second
            // row shows four values and twelve dots.
            if (slot >= frame.slotCount) {
                out += "  . ";
                continue;
            }
            const bool marked = frame.marked[slot];
            std::snprintf(line, sizeof line, "%s%3u%c%s", marked ? "\x1b[7m" : "", frame.slots[slot],
                          marked ? '*' : ' ', marked ? "\x1b[0m" : "");
            out += line;
        }
        out += "\x1b[K\r\n";
    }
    out += "\x1b[J";
    return out;
}

const char* GridBegin() { return "\x1b[2J\x1b[?25l"; }
const char* GridEnd() { return "\x1b[?25h\r\n"; }

}  // namespace vexacli
