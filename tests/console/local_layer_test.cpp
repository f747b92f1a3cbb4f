/*
 * Checks the layer of slots held at the console, which is laid over a network frame to give the
 * output frame. A table of cases sets holds in order, applies the layer and compares size and
 * bytes, once into a separate buffer and once in place. A second test follows the layer's own
 * record: the count of held slots, the highest one, and a generation number that moves when a set
 * changes something.
 */
#include <gtest/gtest.h>

#include <vector>

#include "console/local_layer.h"
#include "fake_model.h"

namespace bridge {
namespace console {
namespace {

using testing::FullFrame;
using testing::MakeFrame;

struct Hold {
    SlotMode mode;
    SlotRange range;
    uint8_t value;
};

// The holds are set in the order listed, which matters when two name the same slot. Frame{} as the
// network stands for no frame at all.
struct ApplyCase {
    const char* name;
    Frame network;
    std::vector<Hold> holds;
    bool blackout;
    Frame expected;
};

// Park replaces the network's value, even with 0; htp gives the higher of the two, so 100 over 200
// and 90 gives 200 and 100. The output reaches to the longer of the network and the highest held
// slot, with zeros in the gap. Blackout comes last: it clears the slots but keeps the start code
// and the length.
TEST(LocalLayerTest, LaysTheHeldSlotsAndTheBlackoutOverTheNetwork)
{
    const ApplyCase cases[] = {
        {"nothing held: the network as it is", MakeFrame({1, 2, 3}), {}, false, MakeFrame({1, 2, 3})},
        {"park over the network",
         MakeFrame({100, 200, 50}),
         {{SlotMode::Park, {2, 2}, 10}},
         false,
         MakeFrame({100, 10, 50})},
        {"park at zero over a full network slot",
         MakeFrame({255, 255}),
         {{SlotMode::Park, {1, 2}, 0}},
         false,
         MakeFrame({0, 0})},
        {"htp with the network higher",
         MakeFrame({200, 90}),
         {{SlotMode::Htp, {1, 2}, 100}},
         false,
         MakeFrame({200, 100})},
        {"htp with the network lower",
         MakeFrame({20, 30}),
         {{SlotMode::Htp, {1, 1}, 100}},
         false,
         MakeFrame({100, 30})},
        {"htp at zero leaves the network",
         MakeFrame({20, 30}),
         {{SlotMode::Htp, {1, 2}, 0}},
         false,
         MakeFrame({20, 30})},
        {"a parked slot beyond the network extends it with zeros",
         MakeFrame({7, 8}),
         {{SlotMode::Park, {5, 5}, 9}},
         false,
         MakeFrame({7, 8, 0, 0, 9})},
        {"an htp slot beyond the network extends it",
         MakeFrame({7}),
         {{SlotMode::Htp, {3, 3}, 4}},
         false,
         MakeFrame({7, 0, 4})},
        {"a held slot within the network does not shorten it",
         MakeFrame({1, 2, 3, 4}),
         {{SlotMode::Park, {1, 1}, 9}},
         false,
         MakeFrame({9, 2, 3, 4})},
        {"no network frame: the held slots alone, start code 0",
         Frame{},
         {{SlotMode::Park, {2, 3}, 5}},
         false,
         MakeFrame({0, 5, 5})},
        {"no network frame and nothing held: nothing", Frame{}, {}, false, Frame{}},
        {"blackout over the network keeps the start code",
         MakeFrame({9, 9, 9}, 0x17),
         {},
         true,
         MakeFrame({0, 0, 0}, 0x17)},
        {"blackout over park", MakeFrame({9, 9}), {{SlotMode::Park, {1, 2}, 255}}, true, MakeFrame({0, 0})},
        {"blackout over an extension keeps its length",
         MakeFrame({9}),
         {{SlotMode::Htp, {4, 4}, 255}},
         true,
         MakeFrame({0, 0, 0, 0})},
        {"blackout with no frame at all sends 512 zeros", Frame{}, {}, true, FullFrame(0)},
        {"the last set of a slot counts",
         MakeFrame({50}),
         {{SlotMode::Htp, {1, 1}, 200}, {SlotMode::Park, {1, 1}, 10}},
         false,
         MakeFrame({10})},
        {"a released slot goes back to the network",
         MakeFrame({50, 60}),
         {{SlotMode::Park, {1, 2}, 1}, {SlotMode::Free, {1, 1}, 0}},
         false,
         MakeFrame({50, 1})},
        {"the whole universe parked", MakeFrame({1}), {{SlotMode::Park, {1, 512}, 77}}, false, FullFrame(77)},
    };
    for (const ApplyCase& c : cases) {
        LocalLayer layer;
        for (const Hold& h : c.holds) layer.Set(h.mode, h.range, h.value);
        // The buffer starts full of 0xEE so that a byte Apply fails to write shows up: slots 3 and
        // 4 of the case 7, 8, 0, 0, 9 would read 0xEE instead of 0.
        Frame out = FullFrame(0xEE);  // what a buffer held before
        out.bytes[0] = 0xEE;
        layer.Apply(c.network, c.blackout, &out);
        ASSERT_EQ(out.size, c.expected.size) << c.name;
        // The size counts the start code too, so byte 0 is compared along with the slots.
        for (size_t i = 0; i < out.size; ++i) EXPECT_EQ(out.bytes[i], c.expected.bytes[i]) << c.name << ", byte " << i;

        // Network and output are now the same frame, so an Apply that cleared its output before
        // reading the network would lose the values.
        Frame inPlace = c.network;
        layer.Apply(inPlace, c.blackout, &inPlace);
        ASSERT_EQ(inPlace.size, c.expected.size) << c.name << " (in place)";
        for (size_t i = 0; i < inPlace.size; ++i)
            EXPECT_EQ(inPlace.bytes[i], c.expected.bytes[i]) << c.name << " (in place), byte " << i;
    }
}

TEST(LocalLayerTest, CountsHeldSlotsAndTellsWhenItChanged)
{
    LocalLayer layer;
    EXPECT_EQ(layer.Held(), 0);
    EXPECT_EQ(layer.Highest(), 0);
    const uint64_t start = layer.Generation();

    layer.Set(SlotMode::Park, {10, 20}, 128);
    // Both ends of a range belong to it, so 10 to 20 is 11 slots.
    EXPECT_EQ(layer.Held(), 11);
    EXPECT_EQ(layer.Highest(), 20);
    EXPECT_EQ(layer.Mode(10), SlotMode::Park);
    EXPECT_EQ(layer.Value(20), 128);
    EXPECT_EQ(layer.Mode(21), SlotMode::Free);
    const uint64_t afterSet = layer.Generation();
    EXPECT_NE(afterSet, start);

    layer.Set(SlotMode::Park, {10, 20}, 128);
    EXPECT_EQ(layer.Generation(), afterSet) << "the same values again change nothing";

    layer.Set(SlotMode::Htp, {15, 25}, 128);
    // Slots 10-14 stay parked and 15-25 are now htp: 5 and 11 make 16, though 15-20 were set
    // twice.
    EXPECT_EQ(layer.Held(), 16) << "slots taken over are counted once";
    EXPECT_EQ(layer.Mode(15), SlotMode::Htp);
    EXPECT_NE(layer.Generation(), afterSet) << "a new mode at the same value is a change";

    // Of 1-12 only 10, 11 and 12 were held, so 16 goes down to 13.
    layer.Release({1, 12});
    EXPECT_EQ(layer.Held(), 13);
    layer.Release({100, 200});
    EXPECT_EQ(layer.Held(), 13) << "releasing free slots changes nothing";
    EXPECT_EQ(layer.Highest(), 25);

    layer.ReleaseAll();
    EXPECT_EQ(layer.Held(), 0);
    EXPECT_EQ(layer.Highest(), 0);
    // A freed slot reads as 0, not as its last held value.
    EXPECT_EQ(layer.Value(15), 0);
}

}  // namespace
}  // namespace console
}  // namespace bridge
