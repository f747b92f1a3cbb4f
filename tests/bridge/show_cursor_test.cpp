// A show played on a fake clock through its cursor: frames at their times
// and never before, rounds of a loop at the show's length, and the ends that
// stop a play.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "show/show_cursor.h"
#include "show_helpers.h"

using namespace showtest;

namespace {

struct Given {
    size_t universe;
    uint8_t level;  // slot 1
    Ticks due;
};

class Keep final : public CursorSink {
public:
    bool Take(size_t universe, const Frame& frame, Ticks due) override
    {
        // Stored before the verdict below, so `given` also holds frames of the ignored universe:
        // it shows what was offered, not what was played.
        given.push_back(Given{universe, frame.bytes[1], due});
        return universe != ignored;
    }
    // SIZE_MAX matches no universe of these shows, so unless a test sets it every frame counts as
    // played.
    size_t ignored = SIZE_MAX;  // a universe the sink does not play
    void Note(ReadResult what, Ticks /*at*/) override { notes.push_back(what); }
    std::vector<Given> given;
    std::vector<ReadResult> notes;
};

// Two universes: 0 at 0, 100 and 250; 1 at 100; the show ends at 400.
// Unfinished: its end block cut off, as a recording killed after its last
// whole block leaves it.
std::vector<uint8_t> Chase(bool finish)
{
    // The levels 1, 2, 9 and 3 all differ, so a frame can be told by its level alone.
    std::vector<uint8_t> bytes = WriteShow(
        SacnUniverses(2),
        {{0, 0, Levels(4, 1)}, {100, 0, Levels(4, 2)}, {100, 1, Levels(4, 9)}, {250, 0, Levels(4, 3)}}, true, 400);
    // Cut exactly where the end block starts: what is left is whole blocks, so the reader finds an
    // unfinished show and not a torn block.
    if (!finish) bytes.resize(Blocks(bytes).back().offset);
    return bytes;
}

TEST(ShowCursor, FramesComeAtTheirTimesAndTheNextDueIsTold)
{
    const std::vector<uint8_t> bytes = Chase(true);
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    ShowCursor cursor;
    Keep keep;
    ASSERT_TRUE(cursor.Begin(&reader, false));
    Ticks next = 0;
    ASSERT_TRUE(cursor.NextDue(keep, &next));
    EXPECT_EQ(0u, next);
    EXPECT_TRUE(cursor.Advance(99, keep));
    ASSERT_EQ(1u, keep.given.size()) << "nothing before its time";
    ASSERT_TRUE(cursor.NextDue(keep, &next));
    EXPECT_EQ(100u, next);
    // One step from 99 to 300 passes three due times, 100, 100 and 250, so three frames join the
    // first and none is dropped for being late.
    EXPECT_TRUE(cursor.Advance(300, keep));
    ASSERT_EQ(4u, keep.given.size());
    EXPECT_EQ(2, keep.given[1].level);
    EXPECT_EQ(100u, keep.given[1].due) << "a late look gives each frame with the time it was due";
    EXPECT_EQ(1u, keep.given[2].universe);
    EXPECT_EQ(250u, keep.given[3].due);
    ASSERT_TRUE(cursor.NextDue(keep, &next));
    EXPECT_EQ(400u, next) << "the show lasts until its end, after its last frame";
    EXPECT_EQ(400u, cursor.RoundLength());
    EXPECT_TRUE(cursor.Advance(399, keep));
    // The end itself is already over: 399 still plays, 400 does not. A regular end is read from
    // Ended() and is not noted to the sink.
    EXPECT_FALSE(cursor.Advance(400, keep));
    EXPECT_FALSE(cursor.Playing());
    EXPECT_EQ(ReadResult::End, cursor.Ended());
    EXPECT_TRUE(keep.notes.empty());
}

TEST(ShowCursor, ALoopBeginsAgainAtTheShowsLength)
{
    const std::vector<uint8_t> bytes = Chase(true);
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    ShowCursor cursor;
    Keep keep;
    ASSERT_TRUE(cursor.Begin(&reader, true));
    // A single step runs through several rounds. With a length of 400 they begin at 0, 400, 800
    // and 1200, and universe 0 adds 0, 100 and 250 to each: three full rounds give nine frames,
    // the fourth only 1200, as 1300 is still to come.
    EXPECT_TRUE(cursor.Advance(1250, keep));
    std::vector<Ticks> dues;
    for (const Given& g : keep.given) {
        if (g.universe == 0) dues.push_back(g.due);
    }
    EXPECT_EQ((std::vector<Ticks>{0, 100, 250, 400, 500, 650, 800, 900, 1050, 1200}), dues);
    // The round being played is counted too: three are complete and the fourth is 50 ticks in,
    // 1250 - 1200.
    EXPECT_EQ(4u, cursor.Rounds());
    EXPECT_EQ(50u, cursor.PositionAt(1250));
    EXPECT_TRUE(cursor.Playing());
}

TEST(ShowCursor, AnUnfinishedShowEndsAtItsLastFrameAndSaysSo)
{
    const std::vector<uint8_t> bytes = Chase(false);
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    ShowCursor cursor;
    Keep keep;
    ASSERT_TRUE(cursor.Begin(&reader, true));
    EXPECT_TRUE(cursor.Advance(260, keep));
    ASSERT_EQ(5u, keep.given.size()) << "it ends at its last frame, 250, where round two begins";
    EXPECT_EQ(250u, keep.given[4].due);
    // With a length of 250 the rounds begin at 0, 250 and 500, so by 520 the end has been met
    // twice, yet noted once. Ended() tells of that end although the loop still plays.
    EXPECT_TRUE(cursor.Advance(520, keep));
    EXPECT_EQ(ReadResult::EndUnfinished, cursor.Ended());
    EXPECT_EQ((std::vector<ReadResult>{ReadResult::EndUnfinished}), keep.notes) << "noted once, not every round";
    // Universe 0's frame at 100, now in round two: 250 + 100.
    EXPECT_EQ(350u, keep.given[5].due);
}

TEST(ShowCursor, ALoopWhoseFramesTheSinkDoesNotPlayIsOverAfterOneRound)
{
    const std::vector<uint8_t> bytes = Chase(true);
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    ShowCursor cursor;
    Keep keep;
    keep.ignored = 0;
    ASSERT_TRUE(cursor.Begin(&reader, true));
    EXPECT_TRUE(cursor.Advance(1000, keep)) << "universe 1 is played: the loop goes on";
    const std::vector<uint8_t> one =
        WriteShow(SacnUniverses(2), {{0, 0, Levels(4, 1)}, {100, 0, Levels(4, 2)}}, true, 400);
    // The cursor keeps the same reader, now opened on other bytes, so it has to Begin again before
    // the next Advance. Begin also starts the count of rounds afresh, or the rounds of the first
    // play would show in the check below.
    ASSERT_EQ(OpenResult::Ok, reader.Open(one.data(), one.size()));
    keep.ignored = 0;
    ASSERT_TRUE(cursor.Begin(&reader, true));
    EXPECT_FALSE(cursor.Advance(5000, keep)) << "nothing of it played: over after its first round";
    EXPECT_EQ(1u, cursor.Rounds());
}

TEST(ShowCursor, AShowWithNothingToPlayIsOverAfterOneRound)
{
    // No frame at all, and only frames of nothing (a universe whose sources
    // had gone): a loop of them would only spin.
    const std::vector<std::vector<uint8_t>> shows = {
        WriteShow(SacnUniverses(1), {}, true, 1000),
        WriteShow(SacnUniverses(1), {{0, 0, Frame()}, {10, 0, Frame()}}, true, 100),
    };
    for (const std::vector<uint8_t>& bytes : shows) {
        ShowReader reader;
        ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
        ShowCursor cursor;
        Keep keep;
        if (!cursor.Begin(&reader, true)) continue;  // no key block: nothing begins
        // 5000 ticks would hold 5 rounds of the first show and 50 of the second. One round is
        // enough to find that nothing is played, and from then on NextDue has no time to give.
        EXPECT_FALSE(cursor.Advance(5000, keep));
        EXPECT_EQ(1u, cursor.Rounds());
        Ticks next = 0;
        EXPECT_FALSE(cursor.NextDue(keep, &next));
        EXPECT_TRUE(keep.given.empty());
    }
}

}  // namespace
