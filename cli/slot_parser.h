// Scenes as lighting people write them: SLOT=VALUE assignments, slots
// counted from 1, ranges (1-512=0), values 0 to 255 or percentages (10=50%).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace vexacli {

constexpr int kSlotCount = 512;

// A DMX512 frame being put together: the start code and the slot values. Its
// length runs up to the highest slot any assignment named.
struct Scene {
    uint8_t startCode = 0;
    uint8_t slots[kSlotCount] = {};
    int length = 0;  // slots in use, 0..512

    // The frame to hand to the library: start code and `length` slots.
    std::vector<uint8_t> Frame() const;
};

// Applies one assignment such as "7=255", "1-512=0" or "10=50%" to scene.
// False with a reason in *error when the text is not one.
bool ApplyAssignment(const std::string& text, Scene* scene, std::string* error);

// Applies every assignment on one line of a scene: separated by blanks, '#'
// starts a comment running to the end of the line. False with the reason in
// *error at the first that is not one.
bool ApplyAssignmentLine(const std::string& line, Scene* scene, std::string* error);

// A start code given as a number 0..255 (decimal or 0x hex).
bool ParseByte(const std::string& text, uint8_t* value);

}  // namespace vexacli
