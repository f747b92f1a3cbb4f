/*
 * Converts between slot ranges and their text. Parsing splits at the first dash and checks both
 * halves by the same number rule; the caller's range is written only on success.
 */
#include "console/slot_range.h"

#include "common/frame.h"

namespace bridge {
namespace console {

namespace {

// A slot number of 1 to 3 digits without a leading zero, within 1..512.
bool ParseSlotNumber(std::string_view text, uint16_t* slot)
{
    // At most three digits keeps the sum below 1000, so it cannot overflow before the range check.
    if (text.empty() || text.size() > 3 || text[0] == '0') return false;
    unsigned value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (value < 1 || value > kDmxSlots) return false;
    *slot = static_cast<uint16_t>(value);
    return true;
}

}  // namespace

bool ParseSlotKey(std::string_view text, SlotRange* range)
{
    // Only the first dash splits: "1-2-3" leaves "2-3" as the second number, which fails on its
    // dash, and "-5" fails on its empty first half.
    const size_t dash = text.find('-');
    SlotRange parsed;
    if (dash == std::string_view::npos) {
        if (!ParseSlotNumber(text, &parsed.first)) return false;
        parsed.last = parsed.first;
    } else if (!ParseSlotNumber(text.substr(0, dash), &parsed.first) ||
               !ParseSlotNumber(text.substr(dash + 1), &parsed.last) || parsed.first > parsed.last) {
        return false;
    }
    *range = parsed;
    return true;
}

std::string SlotRangesText(const std::vector<SlotRange>& ranges)
{
    std::string text;
    for (const SlotRange& r : ranges) {
        if (!text.empty()) text += ", ";
        text += std::to_string(r.first);
        if (r.last != r.first) text += "-" + std::to_string(r.last);
    }
    return text;
}

}  // namespace console
}  // namespace bridge
