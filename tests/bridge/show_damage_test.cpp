// Shows that were cut or damaged: a file cut at any byte of its last block
// plays up to the block before; a block with any byte changed gives nothing
// and the show goes on from the next key block; a seek lands on a key block.
#include <gtest/gtest.h>

#include <functional>

#include "show/crc32.h"
#include "show_helpers.h"

using namespace showtest;

namespace {

// Also the first index that is out of range: universes run from 0 to 5, and a test below writes 6
// into a record to break that rule.
constexpr size_t kUniverses = 6;

// `blocks` and `given` run in step: given[i] holds the frames of blocks[i]. A block that gives no
// frame still has its empty entry, so a block index serves for both.
struct Show {
    std::vector<uint8_t> bytes;
    std::vector<BlockView> blocks;          // offsets into `bytes`
    std::vector<std::vector<Event>> given;  // the frames each block gives, undamaged
};

Show MakeShow(bool finish, uint32_t seconds = 12)
{
    Show show;
    show.bytes = WriteShow(SacnUniverses(kUniverses), RandomShow(kUniverses, seconds, 77), finish, seconds * 1000u);
    show.blocks = Blocks(show.bytes);
    const Read read = ReadAll(show.bytes);
    size_t next = 0;
    // The reader gives one flat list, which is dealt out by each block's record count, one frame
    // to a record. Blocks of 6 and 4 records take frames 0 to 5 and 6 to 9. This holds only for an
    // undamaged show, where no block is skipped.
    for (const BlockView& b : show.blocks) {
        show.given.emplace_back(read.frames.begin() + static_cast<std::ptrdiff_t>(next),
                                read.frames.begin() + static_cast<std::ptrdiff_t>(next + b.records));
        next += b.records;
    }
    return show;
}

// The frames of blocks [from, to).
std::vector<Event> FramesOf(const Show& show, size_t from, size_t to)
{
    std::vector<Event> out;
    // `to` may lie past the last block, and a `from` past it gives no frames. The callers rely on
    // this when NextKeyAfter finds nothing to resume at.
    for (size_t i = from; i < to && i < show.given.size(); ++i) {
        out.insert(out.end(), show.given[i].begin(), show.given[i].end());
    }
    return out;
}

::testing::AssertionResult SameEvents(const std::vector<Event>& want, const std::vector<Event>& got)
{
    // The sizes are compared first, so the loop below can index both lists with one counter.
    if (want.size() != got.size()) {
        return ::testing::AssertionFailure() << want.size() << " frames wanted, " << got.size() << " given";
    }
    for (size_t i = 0; i < want.size(); ++i) {
        if (want[i].time != got[i].time || want[i].universe != got[i].universe ||
            !SameFrame(want[i].frame, got[i].frame)) {
            return ::testing::AssertionFailure() << "frame " << i << " differs (time " << got[i].time << ")";
        }
    }
    return ::testing::AssertionSuccess();
}

// The block from which reading goes on when `block` is lost. Blocks of changes are passed over, as
// they need the frames lost with it; an end block counts, since it needs none. With no such block
// the result is at or past blocks.size(): for 10 blocks, asking after block 10 gives 11, and
// FramesOf then adds nothing.
size_t NextKeyAfter(const Show& show, size_t block)
{
    size_t k = block + 1;
    while (k < show.blocks.size() && (show.blocks[k].flags & (kBlockKey | kBlockEnd)) == 0) ++k;
    return k;
}

TEST(ShowDamage, AFileCutAtAnyByteOfItsLastBlockPlaysUpToTheBlockBefore)
{
    // A finished show is cut within its end block, a killed one within a block of frames, so both
    // kinds of last block are covered.
    for (const bool finish : {false, true}) {
        const Show show = MakeShow(finish, 4);
        ASSERT_GE(show.blocks.size(), 3u);
        const size_t last = show.blocks.size() - 1;
        const size_t from = show.blocks[last].offset;
        const std::vector<Event> before = FramesOf(show, 0, last);
        // Starts with the last block gone entirely and stops one byte short of the whole file,
        // which is read on its own after the loop.
        for (size_t cut = from; cut < show.bytes.size(); ++cut) {
            const Read read = ReadAll(show.bytes.data(), cut);
            // A cut on the block's edge leaves only whole blocks, as a killed recording does. One
            // byte more is the start of a block that never completes, and that is told as torn.
            const ReadResult want = cut == from ? ReadResult::EndUnfinished : ReadResult::EndTorn;
            ASSERT_EQ(std::vector<ReadResult>{want}, read.notes)
                << (finish ? "finished" : "killed") << ", cut at " << cut;
            // The torn bytes are just those of the last block that remain: 0 for a cut on its
            // edge, 7 for a cut seven bytes in.
            ASSERT_EQ(cut - from, read.counters.tornBytes) << cut;
            ASSERT_TRUE(SameEvents(before, read.frames)) << (finish ? "finished" : "killed") << ", cut at " << cut;
        }
        const Read whole = ReadAll(show.bytes);
        EXPECT_EQ(finish ? ReadResult::End : ReadResult::EndUnfinished, whole.notes.back());
    }
}

// Every region of a block: its fixed fields, its payload and its check.
enum class From : uint8_t { Start, Middle, End };

struct Region {
    const char* name;
    From from;
    size_t at;  // from the block's start or its end; unused for the payload's middle
};

const Region kRegions[] = {
    {"sync", From::Start, layout::kSync},
    {"sync, last byte", From::Start, layout::kSync + 3},
    {"sequence", From::Start, layout::kSequence},
    {"sequence, high byte", From::Start, layout::kSequence + 3},
    {"length", From::Start, layout::kPayloadBytes},
    {"length, second byte", From::Start, layout::kPayloadBytes + 1},
    {"length, high byte", From::Start, layout::kPayloadBytes + 3},
    {"start", From::Start, layout::kStart},
    {"start, high byte", From::Start, layout::kStart + 7},
    {"span", From::Start, layout::kSpan},
    {"flags", From::Start, layout::kBlockFlags},
    {"reserved", From::Start, layout::kBlockReserved},
    {"record count", From::Start, layout::kRecordCount},
    {"payload, first byte", From::Start, layout::kPayload},
    {"payload, second byte", From::Start, layout::kPayload + 1},
    {"payload, middle", From::Middle, 0},
    {"payload, last byte", From::End, 5},
    {"check", From::End, 4},
    {"check, last byte", From::End, 1},
};

// The byte of the whole file to change. The payload's length differs from block to block, so its
// middle and end are worked out from the view and only the fixed fields come from the layout.
size_t RegionOffset(const BlockView& b, const Region& r)
{
    switch (r.from) {
    case From::Start: return b.offset + r.at;
    case From::Middle: return b.offset + layout::kPayload + b.payloadBytes / 2;
    // Counted back from the first byte after the block, so `at` begins at 1: 1 is the last byte of
    // the check, 4 its first, and 5 the last byte of the payload.
    case From::End: return b.next - r.at;
    }
    return b.offset;
}

TEST(ShowDamage, ABlockWithAnyByteChangedGivesNothingAndTheShowGoesOnFromTheNextKeyBlock)
{
    const Show show = MakeShow(true);
    // A block of changes and a key block, both in the middle of the show.
    std::vector<size_t> targets;
    // Takes the first block of changes from index 3 on, then the first key block after it. If
    // blocks 3 to 6 are key, changes, changes, key, the targets are 4 and 6. The three blocks at
    // either end are left out, so that frames come before and after the damage.
    for (size_t i = 3; i < show.blocks.size() - 3 && targets.size() < 2; ++i) {
        const bool key = (show.blocks[i].flags & kBlockKey) != 0;
        if (targets.empty() ? !key : key) targets.push_back(i);
    }
    ASSERT_EQ(2u, targets.size());
    for (const size_t target : targets) {
        const size_t resume = NextKeyAfter(show, target);
        // The last block is the end block, so this makes sure a real key block follows and that
        // the show has frames to go on with.
        ASSERT_LT(resume, show.blocks.size() - 1);
        // What should remain: everything before the target, then everything from the next key
        // block. The undamaged blocks in between are missing from it as well, because their
        // changes rest on the lost one.
        std::vector<Event> want = FramesOf(show, 0, target);
        const std::vector<Event> after = FramesOf(show, resume, show.blocks.size());
        want.insert(want.end(), after.begin(), after.end());
        for (const Region& region : kRegions) {
            // The lowest bit, the highest bit and all eight. An XOR with a value that is not zero
            // changes the byte whatever it held, so no round of the loop tests an undamaged show.
            for (const int flip : {0x01, 0x80, 0xFF}) {
                std::vector<uint8_t> bytes = show.bytes;
                bytes[RegionOffset(show.blocks[target], region)] ^= static_cast<uint8_t>(flip);
                const Read read = ReadAll(bytes);
                ASSERT_FALSE(read.notes.empty());
                const std::vector<ReadResult> notes = {ReadResult::Skipped, ReadResult::End};
                EXPECT_EQ(notes, read.notes) << "block " << target << ", " << region.name << ": said once";
                // Only a lower bound: a changed length or sync can alter how the reader finds its
                // way on, and the test does not fix how often that is counted.
                EXPECT_GE(read.counters.damaged, 1u);
                EXPECT_TRUE(SameEvents(want, read.frames)) << "block " << target << ", " << region.name;
            }
        }
    }
}

// Blocks whose check is good but whose content breaks the format's rules
// (bytes a writer of another kind could make) are passed over the same way.
TEST(ShowDamage, ABlockThatBreaksTheRulesWithAGoodCheckIsSkippedToo)
{
    const Show show = MakeShow(true);
    // The edits below need a block of changes with another block before it. The search has no
    // bound of its own, so the show must hold such a block from index 5 on.
    size_t target = 5;
    while ((show.blocks[target].flags & kBlockKey) != 0) ++target;
    const BlockView& b = show.blocks[target];
    const BlockView& previous = show.blocks[target - 1];
    // One edit to a case: `value` is written when `wide` is false, `value32` when it is true. The
    // start field has eight bytes and only its low four are written, which is enough as the times
    // of this 12-second show leave the upper ones zero.
    const struct {
        const char* name;
        size_t at;
        uint8_t value;
        bool wide;  // a little-endian u32 instead of a byte
        uint32_t value32;
    } cases[] = {
        {"a universe past the show's", layout::kPayload + 1, static_cast<uint8_t>(kUniverses), false, 0},
        {"an unknown flag", layout::kBlockFlags, 0x80, false, 0},
        {"reserved not zero", layout::kBlockReserved, 1, false, 0},
        {"a span its records do not fill", layout::kSpan, 0, true, b.span + 1},
        {"a record more than it holds", layout::kRecordCount, static_cast<uint8_t>(b.records + 1), false, 0},
        {"the sequence of the block before", layout::kSequence, 0, true, previous.sequence},
        {"a start before the block before ends", layout::kStart, 0, true, static_cast<uint32_t>(previous.start)},
        {"a key block without its keys", layout::kBlockFlags, kBlockKey, false, 0},
        {"an end block with records", layout::kBlockFlags, kBlockEnd, false, 0},
    };
    const size_t resume = NextKeyAfter(show, target);
    std::vector<Event> want = FramesOf(show, 0, target);
    const std::vector<Event> after = FramesOf(show, resume, show.blocks.size());
    want.insert(want.end(), after.begin(), after.end());
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = show.bytes;
        uint8_t* block = bytes.data() + b.offset;
        if (c.wide) {
            PutLe32(block + c.at, c.value32);
        } else {
            block[c.at] = c.value;
        }
        // No case touches the length field, so the check still stands where the view says. It
        // covers the block from its first byte to the end of the payload and has to be computed
        // after the edit; otherwise the check would fail first and the rule would go untested.
        const size_t crcAt = layout::kPayload + b.payloadBytes;
        PutLe32(block + crcAt, Crc32(block, crcAt));
        const Read read = ReadAll(bytes);
        ASSERT_FALSE(read.notes.empty()) << c.name;
        EXPECT_EQ((std::vector<ReadResult>{ReadResult::Skipped, ReadResult::End}), read.notes) << c.name;
        EXPECT_TRUE(SameEvents(want, read.frames)) << c.name;
    }
}

// Its CRC-32 made right again, after an edit of its bytes.
void Mend(std::vector<uint8_t>* bytes, size_t offset)
{
    uint8_t* block = bytes->data() + offset;
    // The length is read from the edited bytes, not from a view, so an edit that changes the
    // payload's size must store the new length before it calls Mend.
    const size_t crcAt = layout::kPayload + GetLe32(block + layout::kPayloadBytes);
    PutLe32(block + crcAt, Crc32(block, crcAt));
}

// Edits the reader must take for damage, with what it says and the blocks
// whose frames it still gives.
TEST(ShowDamage, EditsOfAKeyBlockThePayloadOrTheTailAreDamageNotACut)
{
    // Not finished, so the last block holds frames and an edit of it can be seen in what the
    // reader gives.
    const Show show = MakeShow(false);
    size_t key = 3;
    while ((show.blocks[key].flags & kBlockKey) == 0) ++key;
    size_t changes = 3;
    while ((show.blocks[changes].flags & kBlockKey) != 0) ++changes;
    const size_t last = show.blocks.size() - 1;
    using Edit = std::function<void(std::vector<uint8_t>*)>;
    const struct {
        const char* name;
        size_t block;  // the block edited: it and those until the next key block give nothing
        Edit edit;
        ReadResult end;
    } cases[] = {
        {"a key block opening with the second universe's key", key,
         [&](std::vector<uint8_t>* b) {
             (*b)[show.blocks[key].offset + layout::kPayload + 1] = 1;
             // The payload's second byte is the first record's universe. With the check mended,
             // only the order of the keys is wrong.
             Mend(b, show.blocks[key].offset);
         },
         ReadResult::EndUnfinished},
        {"a byte after the last record", changes,
         [&](std::vector<uint8_t>* b) {
             const BlockView& v = show.blocks[changes];
             // The check moves up by one to make room, so the new byte becomes the payload's last.
             // Length and check must follow in that order, as Mend finds the check through the
             // length.
             b->insert(b->begin() + static_cast<std::ptrdiff_t>(v.next - layout::kCrcBytes), 0x00);
             PutLe32(b->data() + v.offset + layout::kPayloadBytes, static_cast<uint32_t>(v.payloadBytes + 1));
             Mend(b, v.offset);
         },
         ReadResult::EndUnfinished},
        {"the last block whole but damaged", last,
         [&](std::vector<uint8_t>* b) { (*b)[show.blocks[last].offset + layout::kPayload + 3] ^= 0x08; },
         ReadResult::EndUnfinished},
        {"bytes after the last block that are no block", last + 1,
         [&](std::vector<uint8_t>* b) { b->insert(b->end(), 100, 'x'); }, ReadResult::EndUnfinished},
        {"a few bytes after the last block that begin no block", last + 1,
         [&](std::vector<uint8_t>* b) { b->insert(b->end(), 6, 'x'); }, ReadResult::EndUnfinished},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = show.bytes;
        c.edit(&bytes);
        const Read read = ReadAll(bytes);
        // None of these ends as torn: the damaged last block has its full length, and the added
        // bytes do not begin as a block does. For the cases at last + 1 no frame is lost, since
        // the first list already holds every block and the second is empty.
        EXPECT_EQ((std::vector<ReadResult>{ReadResult::Skipped, c.end}), read.notes) << c.name;
        std::vector<Event> want = FramesOf(show, 0, c.block);
        const std::vector<Event> after = FramesOf(show, NextKeyAfter(show, c.block), show.blocks.size());
        want.insert(want.end(), after.begin(), after.end());
        EXPECT_TRUE(SameEvents(want, read.frames)) << c.name;
    }
}

TEST(ShowDamage, ASeekStandsBeforeTheLastKeyBlockAtOrBeforeTheTime)
{
    const Show show = MakeShow(true);
    std::vector<size_t> keys;
    for (size_t i = 0; i < show.blocks.size(); ++i) {
        if (show.blocks[i].flags & kBlockKey) keys.push_back(i);
    }
    // The checks below use the first four key blocks by index and the last one, which is to be
    // another than those.
    ASSERT_GE(keys.size(), 5u);
    const BlockView& third = show.blocks[keys[2]];
    // Each time is paired with the key block that must serve it. One tick before the second key
    // block still belongs to the first, a key block's own time belongs to itself, and a time past
    // the end gets the last one.
    const struct {
        const char* name;
        Ticks time;
        size_t key;  // index into keys
    } cases[] = {
        {"the start", 0, 0},
        {"before the second key block", show.blocks[keys[1]].start - 1, 0},
        {"the third key block's own time", third.start, 2},
        {"between the third and fourth", third.start + 1500, 2},
        {"the last key block", show.blocks[keys.back()].start + 10, keys.size() - 1},
        {"past the end", 1000000, keys.size() - 1},
    };
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(show.bytes.data(), show.bytes.size()));
    for (const auto& c : cases) {
        // Half way through the show first, so the seek moves back as well as on.
        ShowFrame f;
        // From the second case on, the reader was already read to its end by the case before, so
        // the seek must also lead back out of that state.
        for (int i = 0; i < 200; ++i) reader.Next(&f);
        Ticks keyTime = 0;
        ASSERT_TRUE(reader.SeekToKeyFrameBefore(c.time, &keyTime)) << c.name;
        const BlockView& key = show.blocks[keys[c.key]];
        EXPECT_EQ(key.start, keyTime) << c.name;
        const Read read = ReadAll(reader);
        EXPECT_EQ(std::vector<ReadResult>{ReadResult::End}, read.notes) << c.name;
        ASSERT_GE(read.frames.size(), kUniverses) << c.name;
        // A key block opens with a frame for each universe in index order, all at the block's
        // start, so playback from here knows the whole state before any change comes.
        for (size_t u = 0; u < kUniverses; ++u) {
            EXPECT_EQ(u, read.frames[u].universe) << c.name << ": the keys first";
            EXPECT_EQ(keyTime, read.frames[u].time) << c.name;
        }
        EXPECT_TRUE(SameEvents(FramesOf(show, keys[c.key], show.blocks.size()), read.frames)) << c.name;
    }

    // The key block wanted is damaged: the one before it serves.
    std::vector<uint8_t> bytes = show.bytes;
    // Without a new check this spoils the third key block, and the changes after it are lost with
    // it until the fourth.
    bytes[third.offset + layout::kPayload] ^= 0x55;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    Ticks keyTime = 0;
    ASSERT_TRUE(reader.SeekToKeyFrameBefore(third.start + 100, &keyTime));
    EXPECT_EQ(show.blocks[keys[1]].start, keyTime);
    const Read read = ReadAll(reader);
    // The seek falls back to the second key block, whose stretch reads in full; then comes the gap
    // from the third to the fourth.
    std::vector<Event> want = FramesOf(show, keys[1], keys[2]);
    const std::vector<Event> after = FramesOf(show, keys[3], show.blocks.size());
    want.insert(want.end(), after.begin(), after.end());
    EXPECT_TRUE(SameEvents(want, read.frames));

    // No key block that can be read: nothing moves.
    const Show brief = MakeShow(true, 1);
    bytes = brief.bytes;
    bytes[brief.blocks[0].offset + layout::kPayload] ^= 0x55;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    EXPECT_FALSE(reader.SeekToKeyFrameBefore(0, &keyTime));
}

}  // namespace
