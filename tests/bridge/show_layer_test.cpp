// A show laid over the network's merge as one more source: the priorities
// slot by slot, equal ones merged highest-level, and where either side has
// nothing.
#include <gtest/gtest.h>

#include <vector>

#include "output/show_layer.h"
#include "packet_builder.h"

using namespace bridge;
using bridgetest::Bytes;

namespace {

// Slots go in from byte 1, behind the start code at byte 0, so the size is one more than the slot
// count: {10, 200} gives size 3. An empty list returns the default Frame, which is how a case says
// that a side has no frame.
Frame FrameOf(const Bytes& slots)
{
    Frame f;
    if (slots.empty()) return f;
    f.size = static_cast<uint16_t>(slots.size() + 1);
    for (size_t i = 0; i < slots.size(); ++i) f.bytes[i + 1] = slots[i];
    return f;
}

struct Case {
    const char* what;
    Bytes network;
    Bytes priorities;  // empty: every driven slot at 100 (an Art-Net sender)
    Bytes show;
    uint8_t showPriority;
    Bytes expected;
};

TEST(ShowLayer, PriorityDecidesSlotBySlotAndEqualPrioritiesTakeTheHigherLevel)
{
    // In the per-slot row the show at 99 loses slot 1 to 120 and wins slot 2 from 80; slot 3 ties
    // at 99, so the higher of 30 and 50 is expected.
    const std::vector<Case> cases = {
        {"a console at 100 over a show at 99", {10, 200}, {100, 100}, {50, 50}, 99, {10, 200}},
        {"equal: the higher level", {10, 200}, {100, 100}, {50, 50}, 100, {50, 200}},
        {"a show above the network", {10, 200}, {100, 100}, {50, 50}, 101, {50, 50}},
        {"per slot: each slot's winner", {10, 200, 30}, {120, 80, 99}, {50, 50, 50}, 99, {10, 50, 50}},
        {"no network source: the show", {}, {}, {7, 8}, 0, {7, 8}},
        {"beyond the network's frame: the show", {10}, {150}, {1, 2, 3}, 99, {10, 2, 3}},
        {"a slot no source drives (won at 0) is the show's", {9, 0}, {100, 0}, {5, 5}, 1, {9, 5}},
        {"beyond the show's frame: the network", {10, 20, 30}, {50, 50, 50}, {99}, 99, {99, 20, 30}},
        {"no show frame yet: the network", {10, 20}, {}, {}, 200, {10, 20}},
        {"Art-Net counts as 100: a show at 99 gives way", {10, 20}, {}, {90, 90}, 99, {10, 20}},
        {"Art-Net counts as 100: a show at 100 merges", {10, 200}, {}, {90, 90}, 100, {90, 200}},
        {"neither: nothing", {}, {}, {}, 99, {}},
    };
    for (const Case& c : cases) {
        const Frame network = FrameOf(c.network);
        const Frame show = FrameOf(c.show);
        output::NetworkLook look;
        look.frame = &network;
        // Null leaves the flat priority to stand for the driven slots; data() of an empty vector
        // need not be null, so the case is chosen here.
        look.slotPriorities = c.priorities.empty() ? nullptr : c.priorities.data();
        look.flatPriority = output::kArtnetPriority;
        Frame out;
        // A stale size shows whether LayShow sets it even when neither side has a frame.
        out.size = 77;
        output::LayShow(look, show, c.showPriority, &out);
        // Size 0 is handled apart because a range from byte 1 to byte 0 would run backwards.
        const Bytes got = out.size == 0 ? Bytes() : Bytes(out.bytes + 1, out.bytes + out.size);
        EXPECT_EQ(c.expected, got) << c.what;
        if (out.size != 0) {
            EXPECT_EQ(0, out.bytes[0]) << c.what;
        }
    }
}

}  // namespace
