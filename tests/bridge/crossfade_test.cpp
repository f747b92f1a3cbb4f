// The linear crossfade between two frames: rounding, lengths, start codes.
#include <gtest/gtest.h>

#include <vector>

#include "output/crossfade.h"

using namespace bridge;
using namespace bridge::output;

namespace {

// Builds frames from lists of slots, mixes them with Crossfade at a given point of a fade and
// compares the levels, size and start code. An expected level is from + (to - from) * elapsed /
// duration, rounded to the nearest with a half up. Byte 0 of a frame is the start code and the
// size counts it, so slot n sits at bytes[n] and two slots make a size of 3. The slots given must
// fit the frame's byte array.
Frame Make(uint8_t startCode, std::vector<uint8_t> slots)
{
    Frame f;
    f.size = static_cast<uint16_t>(slots.size() + 1);
    f.bytes[0] = startCode;
    for (size_t i = 0; i < slots.size(); ++i) f.bytes[i + 1] = slots[i];
    return f;
}

// Needs a size of at least 1, since with 0 the range would end before it starts; the case of two
// empty frames checks the size alone.
std::vector<uint8_t> Slots(const Frame& f) { return std::vector<uint8_t>(f.bytes + 1, f.bytes + f.size); }

// Values worked out by hand: the exact mix, then the nearest level, a half up.
TEST(Crossfade, EachSlotIsTheNearestLevelOfTheLinearMixAHalfUp)
{
    struct Case {
        const char* name;
        Millis elapsed, duration;
        std::vector<uint8_t> want;  // from {0, 255, 100, 10, 255} to {255, 0, 101, 10, 254}
    };
    // The five slots rise fully, fall fully, rise by one, stay and fall by one. A half goes up
    // whatever the direction: the falling slot's 254.5 gives 255, its old level. In the longest
    // fade, 255 times the elapsed time does not fit in Millis, yet the end must still give the
    // target exactly.
    const Case cases[] = {
        {"at the start, the from frame", 0, 1000, {0, 255, 100, 10, 255}},
        {"1 ms in: 0.255 and 254.745 round to the ends", 1, 1000, {0, 255, 100, 10, 255}},
        {"a quarter: 63.75, 191.25, 100.25, 254.75", 250, 1000, {64, 191, 100, 10, 255}},
        {"just under a half: 127.245, 127.755, 100.499", 499, 1000, {127, 128, 100, 10, 255}},
        {"a half: 127.5 rounds up both ways, 100.5 and 254.5 up", 500, 1000, {128, 128, 101, 10, 255}},
        {"three quarters: 191.25, 63.75, 100.75, 254.25", 750, 1000, {191, 64, 101, 10, 254}},
        {"1 ms before the end", 999, 1000, {255, 0, 101, 10, 254}},
        {"at the end, the to frame", 1000, 1000, {255, 0, 101, 10, 254}},
        {"past the end counts as the end", 5000, 1000, {255, 0, 101, 10, 254}},
        {"a fade of 0 is a cut", 0, 0, {255, 0, 101, 10, 254}},
        {"a third of 3 ms: 85, 170, 100.333", 1, 3, {85, 170, 100, 10, 255}},
        {"an hour's fade half way", 1800000, 3600000, {128, 128, 101, 10, 255}},
        {"the longest fade the clock can time, at its start", 0, ~Millis{0}, {0, 255, 100, 10, 255}},
        {"the longest fade the clock can time, at its end", ~Millis{0}, ~Millis{0}, {255, 0, 101, 10, 254}},
    };
    const Frame from = Make(0, {0, 255, 100, 10, 255});
    const Frame to = Make(0, {255, 0, 101, 10, 254});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame out;
        Crossfade(from, to, c.elapsed, c.duration, &out);
        EXPECT_EQ(c.want, Slots(out));
        EXPECT_EQ(0, out.bytes[0]);
    }
}

TEST(Crossfade, FramesOfDifferentLengthsAndStartCodes)
{
    struct Case {
        const char* name;
        Frame from, to;
        uint16_t size;
        uint8_t startCode;
        std::vector<uint8_t> want;  // half way
    };
    // The size is that of the longer frame: three slots and the start code make 4. Half way, 200
    // to 100 gives 150, 0 to 100 gives 50, and 0 to 255 gives 127.5, rounded to 128.
    const Case cases[] = {
        {"a longer target: the from frame's missing slots count as 0",
         Make(0, {200}),
         Make(0, {100, 100, 255}),
         4,
         0,
         {150, 50, 128}},
        {"a shorter target: the slots beyond it fade to 0",
         Make(0, {100, 100, 255}),
         Make(0, {200}),
         4,
         0,
         {150, 50, 128}},
        {"the target's start code from the first step", Make(0, {0}), Make(0xCC, {0}), 2, 0xCC, {0}},
        {"an empty target keeps the from frame's start code", Make(0x17, {10}), Frame{}, 2, 0x17, {5}},
        {"from nothing", Frame{}, Make(0, {10}), 2, 0, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Frame out;
        Crossfade(c.from, c.to, 50, 100, &out);
        EXPECT_EQ(c.size, out.size);
        EXPECT_EQ(c.startCode, out.bytes[0]);
        EXPECT_EQ(c.want, Slots(out));
    }
    Frame out;
    // A stale size shows that the mix of two empty frames writes the size too.
    out.size = 9;
    Crossfade(Frame{}, Frame{}, 50, 100, &out);
    EXPECT_EQ(0, out.size) << "two empty frames mix to none";
}

TEST(Crossfade, TheOutputMayBeEitherInput)
{
    const Frame from = Make(0, {0, 200});
    const Frame to = Make(0x01, {100, 0, 50});
    Frame a = from;
    // The input has two slots and the result three. If the size were raised before the input was
    // read, slot 3 would mix from a leftover byte instead of 0, and 25 would not be certain.
    Crossfade(a, to, 50, 100, &a);
    Frame b = to;
    Crossfade(from, b, 50, 100, &b);
    const std::vector<uint8_t> want = {50, 100, 25};
    EXPECT_EQ(want, Slots(a));
    EXPECT_EQ(want, Slots(b));
    EXPECT_EQ(0x01, a.bytes[0]);
    EXPECT_EQ(0x01, b.bytes[0]);
}

}  // namespace
