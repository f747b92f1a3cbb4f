// The frame waiting for an interface: latest wins, refreshes, loss policy.
#include <gtest/gtest.h>

#include "output/output_slot.h"

using namespace bridge;
using namespace bridge::output;

namespace {

// Exercises the slot that holds one frame for an interface, with the time passed in as plain
// milliseconds, so no test waits. Offer puts a frame in, Take gives it out once and then again as
// a refresh a second later, while Wrote, Refused and SourcesGone tell the slot what happened
// outside it. The counters have to keep writes, refreshes and replaced frames apart. The frames
// built here carry one level throughout: 4 slots give size 5, with the level in bytes 1 to 4 and
// byte 0 left as Frame sets it.
Frame Levels(uint8_t level, uint16_t slots = 4)
{
    Frame f;
    f.size = static_cast<uint16_t>(slots + 1);
    for (uint16_t i = 1; i < f.size; ++i) f.bytes[i] = level;
    return f;
}

TEST(OutputSlot, NewestFrameWinsAndReplacedFramesAreCounted)
{
    OutputSlot slot;
    Frame out;
    EXPECT_FALSE(slot.Take(&out, 0));
    slot.Offer(Levels(1), 0);
    slot.Offer(Levels(2), 1);
    slot.Offer(Levels(3), 2);
    ASSERT_TRUE(slot.Take(&out, 3));
    EXPECT_EQ(3, out.bytes[1]);
    EXPECT_EQ(5, out.size);
    EXPECT_FALSE(slot.Take(&out, 4));
    EXPECT_EQ(2u, slot.Counters().replaced);
    EXPECT_EQ(1u, slot.Counters().written);
    slot.Offer(Frame{}, 5);
    EXPECT_FALSE(slot.Pending()) << "an empty frame is not a frame";
}

TEST(OutputSlot, AnUnchangedFrameIsDueAgainAfterOneSecond)
{
    OutputSlot slot;
    Frame out;
    slot.Offer(Levels(7), 0);
    ASSERT_TRUE(slot.Take(&out, 100));
    // The second runs from the Take at 100, not from the Offer at 0: 100 + 1000 = 1100.
    EXPECT_EQ(1100u, slot.NextDue());
    EXPECT_FALSE(slot.DueForRefresh(1099));
    EXPECT_FALSE(slot.Take(&out, 1099));
    EXPECT_TRUE(slot.DueForRefresh(1100));
    ASSERT_TRUE(slot.Take(&out, 1100));
    EXPECT_EQ(7, out.bytes[4]);
    EXPECT_EQ(1u, slot.Counters().refreshes);
}

TEST(OutputSlot, AFrameWrittenAtOnceIsTheOneRefreshedAndIsNotPending)
{
    OutputSlot slot;
    Frame out;
    slot.Offer(Levels(1), 0);
    ASSERT_TRUE(slot.Take(&out, 0));
    slot.Wrote(Levels(6), 400);
    EXPECT_FALSE(slot.Pending());
    EXPECT_FALSE(slot.Take(&out, 500)) << "written already";
    EXPECT_EQ(1400u, slot.NextDue()) << "refreshes count from the direct write";
    ASSERT_TRUE(slot.Take(&out, 1400));
    EXPECT_EQ(6, out.bytes[1]);
    // The Take at 0 and the direct write make 2; the refresh at 1400 adds nothing here.
    EXPECT_EQ(2u, slot.Counters().written);
    EXPECT_EQ(0u, slot.Counters().replaced);
}

// A frame the interface could not take at once went nowhere: it is due again
// at once, unless a newer frame came meanwhile, which then goes instead.
TEST(OutputSlot, AFrameTheInterfaceRefusedIsDueAgainUnlessANewerOneCame)
{
    struct Case {
        const char* name;
        bool refresh;  // the refused frame was a refresh
        bool newer;    // a newer frame is offered before the refusal is known
        uint8_t next;  // the level taken next
        uint64_t written, refreshes, replaced;
    };
    // A refused Take leaves no count behind: the same frame taken again is still one write, or one
    // refresh. A newer frame makes the refused one count as replaced only if that one had never
    // been written, hence 1 in the second case and 0 in the last.
    const Case cases[] = {
        {"a new frame", false, false, 1, 1, 0, 0},
        {"a new frame, a newer one offered meanwhile", false, true, 2, 1, 0, 1},
        {"a refresh", true, false, 1, 1, 1, 0},
        {"a refresh, a newer frame offered meanwhile", true, true, 2, 2, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputSlot slot;
        Frame out;
        slot.Offer(Levels(1), 0);
        Millis at = 0;
        if (c.refresh) {
            ASSERT_TRUE(slot.Take(&out, 0));
            at = 1000;
        }
        ASSERT_TRUE(slot.Take(&out, at));
        if (c.newer) slot.Offer(Levels(2), at + 1);
        slot.Refused();
        ASSERT_TRUE(slot.Take(&out, at + 2)) << "due again at once";
        EXPECT_EQ(c.next, out.bytes[1]);
        EXPECT_FALSE(slot.Take(&out, at + 3)) << "taken once";
        EXPECT_EQ(at + 1002, slot.NextDue()) << "the next refresh a second after the frame that went";
        EXPECT_EQ(c.written, slot.Counters().written);
        EXPECT_EQ(c.refreshes, slot.Counters().refreshes);
        EXPECT_EQ(c.replaced, slot.Counters().replaced);
    }
}

TEST(OutputSlot, LossPolicies)
{
    struct Case {
        const char* name;
        LossPolicy policy;
        uint8_t levelAfter;
    };
    const Case cases[] = {{"hold", LossPolicy::Hold, 9}, {"blackout", LossPolicy::Blackout, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OutputConfig config;
        config.policy = c.policy;
        // Sources gone at 500 plus 3000 puts the blackout at 3500, where the two policies part.
        config.blackoutAfter = 3000;
        OutputSlot slot(config);
        Frame out;
        slot.Offer(Levels(9), 0);
        ASSERT_TRUE(slot.Take(&out, 0));
        slot.SourcesGone(500);
        ASSERT_TRUE(slot.Take(&out, 1000));  // refresh
        EXPECT_EQ(9, out.bytes[1]);
        // Moves the last write to 2000, so the refresh due at 3000 is overdue at 3500 and hold has
        // a frame to give too.
        slot.Take(&out, 2000);
        ASSERT_TRUE(slot.Take(&out, 3500));
        EXPECT_EQ(c.levelAfter, out.bytes[1]);
        EXPECT_EQ(c.levelAfter, out.bytes[4]);
        EXPECT_EQ(5, out.size);
        // A source back: its frame replaces the blackout.
        slot.Offer(Levels(4), 3600);
        // Only 100 ms after the last Take, so this cannot be a refresh.
        ASSERT_TRUE(slot.Take(&out, 3600));
        EXPECT_EQ(4, out.bytes[1]);
    }
}

}  // namespace
