// The monitor's screen: a grid of the received slot values, 16 to a row,
// changed slots marked, under a header with the start code and frame rate.
// Plain ANSI escapes, no terminal library.
#pragma once
#include <cstdint>
#include <string>

namespace vexacli {

struct GridFrame {
    std::string id;
    uint8_t startCode = 0;
    int slotCount = 0;  // slots in the frame, 0..512
    const uint8_t* slots = nullptr;
    const bool* marked = nullptr;  // per slot: show as changed
    long number = 0;               // frames received so far
    double fps = 0;
};

constexpr int kGridColumns = 16;

// The whole screen for one frame: cursor home, the lines, rest cleared.
// Slots beyond the frame show as "." ; marked slots get a '*' after the
// value and reverse video.
std::string RenderGrid(const GridFrame& frame);

// Escapes around the monitor's run: clear and hide the cursor; show it again.
const char* GridBegin();
const char* GridEnd();

}  // namespace vexacli
