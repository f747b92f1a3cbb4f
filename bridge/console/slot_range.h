// Slot numbers as the console's requests name them: "N" or "A-B", 1-based,
// 1 <= A <= B <= 512. Pure text rules, shared by the HTTP routes and the
// WebSocket messages.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace bridge {
namespace console {

struct SlotRange {
    uint16_t first = 1;  // 1-based, inclusive
    uint16_t last = 1;
};

// `text` as a slot ("7") or a range ("10-20"): ASCII digits only, no sign,
// space, leading zero or anything else around them. False for anything else.
bool ParseSlotKey(std::string_view text, SlotRange* range);

// "1, 10-20" for a log line; the ranges as given.
std::string SlotRangesText(const std::vector<SlotRange>& ranges);

}  // namespace console
}  // namespace bridge
