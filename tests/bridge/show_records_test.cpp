// The show file's pieces: its CRC-32, its integers and its records, encoded
// and read back byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "show/crc32.h"
#include "show/records.h"
#include "show/varint.h"
#include "show_helpers.h"

using namespace showtest;

namespace {

TEST(ShowCrc32, MatchesTheCommonCheckValues)
{
    const struct {
        const char* text;
        uint32_t crc;
    } cases[] = {
        {"", 0x00000000u},
        {"a", 0xE8B7BE43u},
        {"123456789", 0xCBF43926u},
        {"The quick brown fox jumps over the lazy dog", 0x414FA339u},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.crc, Crc32(reinterpret_cast<const uint8_t*>(c.text), std::strlen(c.text))) << c.text;
    }
}

TEST(ShowVarint, RoundTripsAndRefusesWhatIsCutOrTooLong)
{
    // Each byte carries seven bits, so the values sit on both sides of the length steps: 127 fits
    // one byte and 128 needs two, 16383 takes two and 16384 three, and 0x0FFFFFFF fills four (28
    // bits).
    const uint32_t values[] = {0, 1, 127, 128, 300, 16383, 16384, 0x0FFFFFFFu, 0xFFFFFFFFu};
    const size_t lengths[] = {1, 1, 1, 2, 2, 2, 3, 4, 5};
    for (size_t i = 0; i < sizeof values / sizeof values[0]; ++i) {
        uint8_t buffer[kMaxVarintBytes];
        const size_t n = PutVarint(buffer, values[i]);
        EXPECT_EQ(lengths[i], n) << values[i];
        const uint8_t* p = buffer;
        uint32_t back = 0;
        ASSERT_TRUE(GetVarint(&p, buffer + n, &back)) << values[i];
        EXPECT_EQ(values[i], back);
        EXPECT_EQ(buffer + n, p);
        // Read again with the end one byte early, which must fail at every length; for a one-byte
        // value that leaves an empty range.
        p = buffer;
        EXPECT_FALSE(GetVarint(&p, buffer + n - 1, &back)) << "cut short: " << values[i];
    }
    // Four bytes carry 28 bits, so a fifth may add only four more, and 0x1F would set bit 32. The
    // second array encodes 0 but needs a sixth byte to end, so its length alone rules it out.
    const uint8_t beyond32[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x1F};
    const uint8_t sixBytes[] = {0x80, 0x80, 0x80, 0x80, 0x80, 0x00};
    for (const auto* bad : {beyond32, sixBytes}) {
        const uint8_t* p = bad;
        uint32_t v = 0;
        EXPECT_FALSE(GetVarint(&p, bad + 6, &v));
    }
}

// The start code gets a patterned byte too. An odd seed makes every byte differ from its
// neighbour, which leaves a key record no repeats to shorten; with seed 1, byte i is i & 0xFF.
Frame Pattern(uint16_t size, uint32_t seed)
{
    Frame f;
    f.size = size;
    for (size_t i = 0; i < size; ++i) f.bytes[i] = static_cast<uint8_t>((i * seed + seed / 3) & 0xFF);
    return f;
}

// The frame comes in by value, so a shared base stays as it was. Positions count the start code as
// 0, and the size does not change.
Frame With(Frame f, std::initializer_list<std::pair<size_t, uint8_t>> changes)
{
    for (const auto& c : changes) f.bytes[c.first] = c.second;
    return f;
}

// Cutting clears the bytes beyond the new size, so growing the frame again uncovers zeros and not
// old levels.
Frame Sized(Frame f, uint16_t size)
{
    if (size < f.size) std::memset(f.bytes + size, 0, f.size - size);
    f.size = size;
    return f;
}

// The spacing must be at least 1, or the loop never moves on. A spacing of 4 over 513 bytes sets
// bytes 0, 4 and so on to 512, 129 of them.
Frame Alternating(uint16_t size, size_t every)
{
    Frame f;
    f.size = size;
    for (size_t i = 0; i < size; i += every) f.bytes[i] = 0xA5;
    return f;
}

// Reads one record (checked first, then applied) onto `state`.
void Apply(const uint8_t* bytes, size_t n, Frame* state, RecordHead* head, const char* name)
{
    uint16_t sizes[1] = {state->size};
    const uint8_t* p = bytes;
    // With a null state the record is only checked; the frame is handed over in the second pass. A
    // failed ASSERT ends Apply alone, not the test that called it.
    ASSERT_TRUE(ReadRecord(&p, bytes + n, 1, sizes, nullptr, head)) << name;
    EXPECT_EQ(bytes + n, p) << name;
    // The second pass must judge the record against the size the universe had before it, whatever
    // the first pass left here.
    sizes[0] = state->size;
    p = bytes;
    ASSERT_TRUE(ReadRecord(&p, bytes + n, 1, sizes, state, head)) << name;
    EXPECT_EQ(state->size, sizes[0]) << name;
}

TEST(ShowRecords, AChangeRecordTurnsTheFrameBeforeIntoTheFrameAfter)
{
    const Frame base = Pattern(513, 7);
    // The bounds come from the layout. One slot takes a byte for type and delta, one for the
    // universe, two for offset 200, one for the length and one for the level: 6. Joining bytes 10
    // to 13 into one run takes 4 + 4 = 8, where two runs with their count would take 9.
    const struct {
        const char* name;
        Frame before, after;
        RecordType type;
        size_t maxBytes;
    } cases[] = {
        {"one slot", base, With(base, {{200, 1}}), RecordType::OneRun, 6},
        {"the start code", base, With(base, {{0, 0xCC}}), RecordType::OneRun, 5},
        {"the last slot", base, With(base, {{512, 9}}), RecordType::OneRun, 6},
        {"two slots two apart join", base, With(base, {{10, 1}, {13, 2}}), RecordType::OneRun, 8},
        {"two runs far apart", base, With(base, {{10, 1}, {400, 2}}), RecordType::Runs, 10},
        {"every fourth slot", Levels(513, 0), Alternating(513, 4), RecordType::Runs, 513 + 8},
        {"every slot", Levels(513, 0), Levels(513, 255), RecordType::OneRun, 518},
        {"from nothing", Frame{}, base, RecordType::Resized, 522},
        {"to nothing", base, Frame{}, RecordType::Resized, 5},
        {"shorter", base, Sized(base, 100), RecordType::Resized, 6},
        {"longer", Sized(base, 100), base, RecordType::Resized, 430},
        {"shorter and changed", base, With(Sized(base, 24), {{3, 0}}), RecordType::Resized, 9},
    };
    for (const auto& c : cases) {
        uint8_t out[kMaxRecordBytes];
        const size_t n = EncodeChange(out, 17, 0, c.before, c.after);
        ASSERT_GT(n, 0u) << c.name;
        EXPECT_LE(n, c.maxBytes) << c.name;
        Frame state = c.before;
        RecordHead head;
        Apply(out, n, &state, &head, c.name);
        EXPECT_EQ(c.type, head.type) << c.name;
        EXPECT_EQ(17u, head.delta) << c.name;
        EXPECT_TRUE(SameFrame(c.after, state)) << c.name;
        // SameFrame stops at the size, so levels left behind by a shrinking record would go unseen
        // without this loop.
        for (size_t i = state.size; i < kFrameBytes; ++i) ASSERT_EQ(0, state.bytes[i]) << c.name << " past the size";
    }
    uint8_t out[kMaxRecordBytes];
    EXPECT_EQ(0u, EncodeChange(out, 5, 0, base, base)) << "nothing changed, nothing written";
}

TEST(ShowRecords, AKeyRecordGivesTheWholeFrameAndStillSlotsCostLittle)
{
    Frame chase = Levels(513, 0);
    chase.bytes[17] = 255;
    Frame groups = Levels(513, 0);
    for (size_t i = 1; i < 513; ++i) groups.bytes[i] = static_cast<uint8_t>((i / 64) * 30);
    // All zero takes 7 bytes: one for type and delta, one for the universe, two for the size, two
    // for a repeat's length and one for its value. Without repeats a single literal holds the
    // frame, two bytes of length and 513 of data, hence 4 + 515.
    const struct {
        const char* name;
        Frame frame;
        size_t maxBytes;
    } cases[] = {
        {"no frame", Frame{}, 3},
        {"start code alone", Levels(1, 0), 5},
        {"all zero", Levels(513, 0), 7},
        {"one slot lit", chase, 14},
        {"eight groups", groups, 7 + 8 * 3},
        {"no two bytes alike", Pattern(513, 1), 4 + 515},
        {"pairs", Alternating(513, 2), 4 + 515},
        {"runs of three between", Alternating(513, 4), 4 + 515},
        {"short", Pattern(24, 5), 30},
    };
    for (const auto& c : cases) {
        uint8_t out[kMaxRecordBytes];
        const size_t n = EncodeKey(out, 0, 0, c.frame);
        EXPECT_LE(n, c.maxBytes) << c.name;
        // Starting from a full, patterned frame exposes any byte that the key record fails to
        // overwrite or clear.
        Frame state = Pattern(513, 3);  // whatever came before
        RecordHead head;
        Apply(out, n, &state, &head, c.name);
        EXPECT_EQ(RecordType::Key, head.type) << c.name;
        EXPECT_TRUE(SameFrame(c.frame, state)) << c.name;
        for (size_t i = state.size; i < kFrameBytes; ++i) ASSERT_EQ(0, state.bytes[i]) << c.name << " past the size";
    }
}

TEST(ShowRecords, NoFrameTakesMoreThanTheBoundInEitherKind)
{
    RandomFrames random(11);
    Frame before;
    for (int i = 0; i < 3000; ++i) {
        Frame after = random.Next(before);
        // Evenly spaced bytes, 1 to 5 apart at any size from 0 to 513, break a frame into many
        // short runs, which random changes seldom do.
        if (i % 7 == 0) after = Alternating(static_cast<uint16_t>(random.Below(514)), 1 + random.Below(5));
        // The spare 64 bytes let a record somewhat over the bound fail the check below before it
        // overruns the buffer.
        uint8_t out[kMaxRecordBytes + 64];
        // The head counts towards the bound as well: universe 4095 takes two bytes where 0 takes
        // one.
        ASSERT_LE(EncodeChange(out, kMaxRecordDelta, 4095, before, after), kMaxRecordBytes);
        ASSERT_LE(EncodeKey(out, kMaxRecordDelta, 4095, after), kMaxRecordBytes);
        before = after;
    }
}

TEST(ShowRecords, RecordsThatBreakTheRulesAreRefused)
{
    // The run past the frame starts at 10 with length 2, so it needs byte 11 where the last is
    // byte 10. A key item is twice its length, plus 1 for a repeat: 0x05 gives two bytes, short of
    // size 4, and 0x07 gives three, past size 2.
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        uint16_t size;  // the universe's frame size before
    } cases[] = {
        {"empty", {}, 513},
        {"universe out of range", {0x00, 0x02, 0x00, 0x01, 0x05}, 513},
        {"run past the frame", {0x00, 0x00, 0x0A, 0x02, 1, 2}, 11},
        {"run of nothing", {0x00, 0x00, 0x05, 0x00}, 513},
        {"run cut short", {0x00, 0x00, 0x05, 0x03, 1, 2}, 513},
        {"no runs, same size", {0x02, 0x00, 0x85, 0x04, 0x00}, 513},
        {"change of nothing", {0x01, 0x00, 0x00}, 513},
        {"size past 513", {0x02, 0x00, 0x82, 0x04, 0x00}, 513},
        {"key items short of the size", {0x03, 0x00, 0x04, 0x05, 0x00}, 0},
        {"key items past the size", {0x03, 0x00, 0x02, 0x07, 0x00}, 0},
        {"key item of nothing", {0x03, 0x00, 0x02, 0x01, 0x00, 0x05, 0x00}, 0},
        {"key literal cut short", {0x03, 0x00, 0x04, 0x08, 1, 2, 3}, 0},
        {"integer cut short", {0x80}, 513},
    };
    for (const auto& c : cases) {
        // Two universes are known, numbers 0 and 1, so the row that names universe 2 is just out
        // of range.
        uint16_t sizes[2] = {c.size, c.size};
        const uint8_t* p = c.bytes.data();
        RecordHead head;
        EXPECT_FALSE(ReadRecord(&p, c.bytes.data() + c.bytes.size(), 2, sizes, nullptr, &head)) << c.name;
    }
}

}  // namespace
