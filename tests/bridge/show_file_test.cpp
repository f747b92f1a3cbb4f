// Shows written and read whole: the header, every frame and time back, the
// writer's bounds and refusals, files that are not shows or are newer.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "show/crc32.h"
#include "show/show_header.h"
#include "show_helpers.h"

using namespace showtest;

namespace {

ShowUniverse Named(UniverseKind kind, uint16_t number, const char* identifier = "")
{
    ShowUniverse u;
    u.kind = kind;
    u.number = number;
    // strncpy writes no terminator when the text fills all of kMaxIdentifierBytes, so the field
    // must have room for a zero after that many bytes. Shorter texts are padded with zeros.
    std::strncpy(u.identifier, identifier, kMaxIdentifierBytes);
    return u;
}

TEST(ShowFile, TheHeaderGivesBackEveryUniverseAndSetting)
{
    // The numbers stand at the edges of what is allowed: 1 and 63999 for sACN, 0 and 32767 for
    // Art-Net. An interface is told by its identifier and keeps the number 0. The refusals further
    // down take the values just outside.
    const std::vector<ShowUniverse> universes = {
        Named(UniverseKind::Sacn, 1),
        Named(UniverseKind::Sacn, 63999),
        Named(UniverseKind::ArtNet, 0),
        Named(UniverseKind::ArtNet, 32767),
        Named(UniverseKind::Interface, 0, "2468"),
        Named(UniverseKind::Interface, 0, "EN123456\xE2\x82\xAC"),
    };
    WriterConfig config;
    config.tickMicros = 250;
    // Too large for 32 bits, so a field cut to that width would not give it back.
    config.createdUnixMillis = 1798000000123ull;
    config.keyInterval = 8000;
    // No frames at all: the header has to open and read back without any.
    const std::vector<uint8_t> bytes = WriteShow(universes, {}, true, 0, config);
    ShowReader reader;
    ASSERT_EQ(OpenResult::Ok, reader.Open(bytes.data(), bytes.size()));
    EXPECT_EQ(1, reader.Info().version);
    EXPECT_EQ(250u, reader.Info().tickMicros);
    EXPECT_EQ(1798000000123ull, reader.Info().createdUnixMillis);
    EXPECT_EQ(8000u, reader.Info().keyInterval);
    ASSERT_EQ(universes.size(), reader.Info().universeCount);
    for (size_t i = 0; i < universes.size(); ++i) {
        EXPECT_EQ(universes[i].kind, reader.Universe(i).kind) << i;
        EXPECT_EQ(universes[i].number, reader.Universe(i).number) << i;
        EXPECT_STREQ(universes[i].identifier, reader.Universe(i).identifier) << i;
    }
    EXPECT_EQ(0, std::memcmp(bytes.data(), kMagic, sizeof kMagic));
}

// Random frames of random sizes on many universes, several at the same
// time: every change comes back with its universe and its exact time, in
// time order, and the show's end is the one given.
TEST(ShowFile, EveryFrameAndTimeComesBackInOrder)
{
    // The config's fields are tick, creation time, key interval, block span and block bytes.
    // "Small blocks" thus asks for a key block every 500 ticks and for blocks of 100 ticks or 300
    // bytes, while bounds of 1 make the writer close blocks as early as it can.
    const struct {
        const char* name;
        size_t universes;
        uint32_t seconds;
        WriterConfig config;
    } cases[] = {
        {"defaults", 40, 12, WriterConfig{}},
        {"small blocks", 7, 6, WriterConfig{1000, 0, 500, 100, 300}},
        {"key frames rare", 3, 20, WriterConfig{1000, 0, 15000, 1000, 16384}},
        {"one universe, tiny bounds", 1, 3, WriterConfig{1000, 0, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        const std::vector<Event> events = RandomShow(c.universes, c.seconds, 1234);
        // For 12 seconds this is 12040. The reader must give back this very time, not the time of
        // the last frame or of the last block's start.
        const Ticks end = c.seconds * 1000u + 40;
        const std::vector<uint8_t> bytes = WriteShow(SacnUniverses(c.universes), events, true, end, c.config);
        const Read read = ReadAll(bytes);
        ASSERT_EQ(std::vector<ReadResult>{ReadResult::End}, read.notes) << c.name;
        EXPECT_EQ(end, read.endTime) << c.name;
        for (size_t i = 1; i < read.frames.size(); ++i)
            ASSERT_LE(read.frames[i - 1].time, read.frames[i].time) << c.name;
        // The file holds more frames than were added, as key blocks repeat frames that did not
        // change. Both lists are brought down to their changes before they are compared one to
        // one.
        const std::vector<Event> want = Changes(events, c.universes);
        const std::vector<Event> got = Changes(read.frames, c.universes);
        ASSERT_EQ(want.size(), got.size()) << c.name;
        for (size_t i = 0; i < want.size(); ++i) {
            ASSERT_EQ(want[i].time, got[i].time) << c.name << " change " << i;
            ASSERT_EQ(want[i].universe, got[i].universe) << c.name << " change " << i;
            ASSERT_TRUE(SameFrame(want[i].frame, got[i].frame)) << c.name << " change " << i;
        }
        EXPECT_EQ(0u, read.counters.damaged) << c.name;
    }
}

// The key blocks come at least every key interval and every block spans at
// most the block span, so a recording killed at any moment has lost at most
// the block it was filling.
TEST(ShowFile, BlocksCloseAtTheirBoundsAndKeyBlocksComeInTime)
{
    WriterConfig config;
    config.blockBytes = 2000;
    const std::vector<Event> events = RandomShow(10, 10, 99);
    BufferSink sink;
    ShowWriter writer(&sink);
    const auto universes = SacnUniverses(10);
    ASSERT_EQ(WriteResult::Ok, writer.Start(config, universes.data(), universes.size()));
    // Adds the frames one by one and, now and then, reads what the sink holds at that moment, as
    // if the recording had been killed there.
    for (const Event& e : events) {
        ASSERT_EQ(WriteResult::Ok, writer.Add(e.time, e.universe, e.frame));
        // What the sink holds now reads whole, and lacks at most the frames
        // of the last block's span.
        if (e.universe == 0 && e.time % 997 < 23) {
            const Read read = ReadAll(sink.data);
            ASSERT_EQ(std::vector<ReadResult>{ReadResult::EndUnfinished}, read.notes);
            // Before the first block is closed the sink holds the header alone and no frame can be
            // read, so the loss is measured from 0.
            const Ticks last = read.frames.empty() ? 0 : read.frames.back().time;
            // The open block may hold back one span, and 23 ticks are allowed for the step between
            // frames. With a span of 1000 and a last frame read at 3000, this look may come at
            // 4023 at the latest.
            EXPECT_GE(last + config.blockSpan + 23, e.time) << "at " << e.time;
        }
    }
    ASSERT_EQ(WriteResult::Ok, writer.Finish(10100));
    const std::vector<BlockView> blocks = Blocks(sink.data);
    ASSERT_GT(blocks.size(), 10u);
    Ticks lastKey = 0;
    for (size_t i = 0; i < blocks.size(); ++i) {
        const BlockView& b = blocks[i];
        EXPECT_EQ(i, b.sequence);
        // Strictly less: a block never reaches the full span, so a frame that far from the block's
        // start belongs to the next one.
        EXPECT_LT(b.span, config.blockSpan) << i;
        // A key block holds every universe's frame whatever the bound.
        const size_t keys = (b.flags & kBlockKey) ? universes.size() * 600 : 0;
        // The bound may be passed by one record, and 600 bytes leave room for a frame of 513 bytes
        // with its fields. With ten universes that allows 2600 bytes for a block of changes and
        // 8600 for a key block.
        EXPECT_LE(b.payloadBytes, config.blockBytes + 600 + keys) << i;
        if (b.flags & kBlockKey) {
            // A key block can start only when a frame arrives, hence the 23 ticks beyond the
            // interval. The first block starts at 0, where lastKey begins.
            EXPECT_LE(b.start - lastKey, config.keyInterval + 23) << i;
            lastKey = b.start;
        }
    }
    EXPECT_EQ(kBlockKey, blocks.front().flags);
    EXPECT_EQ(kBlockEnd, blocks.back().flags);
    // The end block starts at the time given to Finish, which is how the reader learns a length
    // that goes past the last frame.
    EXPECT_EQ(10100u, blocks.back().start);
}

// A quiet show still closes its blocks on Tick and keeps its key blocks, so
// playback can start anywhere in it.
TEST(ShowFile, TickClosesBlocksOfAQuietShow)
{
    BufferSink sink;
    ShowWriter writer(&sink);
    const auto universes = SacnUniverses(2);
    ASSERT_EQ(WriteResult::Ok, writer.Start(WriterConfig{}, universes.data(), universes.size()));
    ASSERT_EQ(WriteResult::Ok, writer.Add(10, 0, Levels(513, 80)));
    // Start has written the header, but the frame just added waits in the open block, so the
    // sink's size is still the header's.
    const size_t header = sink.data.size();
    ASSERT_EQ(WriteResult::Ok, writer.Tick(999));
    EXPECT_EQ(header, sink.data.size()) << "the block is still open";
    // The span counts from the block's start at 0, not from its first frame at 10: otherwise the
    // block would stay open until 1010.
    ASSERT_EQ(WriteResult::Ok, writer.Tick(1000));
    EXPECT_GT(sink.data.size(), header) << "closed by its span";
    for (Ticks t = 1000; t <= 9000; t += 250) ASSERT_EQ(WriteResult::Ok, writer.Tick(t));
    const std::vector<BlockView> blocks = Blocks(sink.data);
    size_t keys = 0;
    for (const BlockView& b : blocks) keys += (b.flags & kBlockKey) ? 1 : 0;
    EXPECT_EQ(5u, keys) << "at 0, 2000, 4000, 6000 and 8000 (closed at 9000)";
    const Read read = ReadAll(sink.data);
    ASSERT_GE(read.frames.size(), 2u);
    // The last key block gives both universes in order, so the frame before the last is universe
    // 0's. It was added once, at 10, and is still repeated at 8000 with the same levels.
    const Event& last = read.frames[read.frames.size() - 2];
    EXPECT_EQ(0u, last.universe);
    EXPECT_TRUE(SameFrame(Levels(513, 80), last.frame));
    EXPECT_EQ(8000u, last.time);
}

struct RefusalCase {
    const char* name;
    WriterConfig config;
    std::vector<ShowUniverse> universes;
    WriteResult want;
};

TEST(ShowFile, TheWriterRefusesWhatItCannotWrite)
{
    const auto one = SacnUniverses(1);
    // C0 80 is an overlong form that UTF-8 forbids. Neither byte is zero, so strncpy in Named
    // copies both and the writer gets to see them.
    ShowUniverse badUtf8 = Named(UniverseKind::Interface, 0, "ab\xC0\x80");
    // Each case breaks one rule, mostly by the first value past its limit, such as a tick of
    // 1000001 micros. The last one must pass: a universe is a duplicate only if its kind matches
    // as well as its number.
    const RefusalCase cases[] = {
        {"tick of 0", WriterConfig{0, 0, 2000, 1000, 16384}, one, WriteResult::BadConfig},
        {"tick over a second", WriterConfig{1000001, 0, 2000, 1000, 16384}, one, WriteResult::BadConfig},
        {"no key interval", WriterConfig{1000, 0, 0, 1000, 16384}, one, WriteResult::BadConfig},
        {"no block span", WriterConfig{1000, 0, 2000, 0, 16384}, one, WriteResult::BadConfig},
        {"no block bytes", WriterConfig{1000, 0, 2000, 1000, 0}, one, WriteResult::BadConfig},
        {"no universes", WriterConfig{}, {}, WriteResult::BadUniverse},
        {"sACN 0", WriterConfig{}, {Sacn(0)}, WriteResult::BadUniverse},
        {"sACN 64000", WriterConfig{}, {Sacn(64000)}, WriteResult::BadUniverse},
        {"Port-Address 32768", WriterConfig{}, {Named(UniverseKind::ArtNet, 32768)}, WriteResult::BadUniverse},
        {"interface without identifier", WriterConfig{}, {Named(UniverseKind::Interface, 0)}, WriteResult::BadUniverse},
        {"interface with a number", WriterConfig{}, {Named(UniverseKind::Interface, 3, "x")}, WriteResult::BadUniverse},
        {"identifier not UTF-8", WriterConfig{}, {badUtf8}, WriteResult::BadUniverse},
        {"sACN with identifier", WriterConfig{}, {Named(UniverseKind::Sacn, 1, "x")}, WriteResult::BadUniverse},
        {"unknown kind", WriterConfig{}, {Named(static_cast<UniverseKind>(9), 1)}, WriteResult::BadUniverse},
        {"twice", WriterConfig{}, {Sacn(5), Sacn(6), Sacn(5)}, WriteResult::BadUniverse},
        {"same number, other kinds", WriterConfig{}, {Sacn(5), Named(UniverseKind::ArtNet, 5)}, WriteResult::Ok},
    };
    for (const auto& c : cases) {
        BufferSink sink;
        ShowWriter writer(&sink);
        EXPECT_EQ(c.want, writer.Start(c.config, c.universes.data(), c.universes.size())) << c.name;
        if (c.want != WriteResult::Ok) {
            // Everything is checked before the header goes out, so a refused Start leaves the sink
            // empty and the writer not started.
            EXPECT_TRUE(sink.data.empty()) << c.name;
            EXPECT_EQ(WriteResult::NotStarted, writer.Add(0, 0, Levels(5, 1))) << c.name;
        }
    }
}

TEST(ShowFile, AfterTheEndOrAFailedWriteNothingMoreIsWritten)
{
    const auto universes = SacnUniverses(2);
    {
        BufferSink sink;
        ShowWriter writer(&sink);
        ASSERT_EQ(WriteResult::Ok, writer.Start(WriterConfig{}, universes.data(), universes.size()));
        // Two universes have the indexes 0 and 1, so 2 is refused. That refusal concerns this call
        // only: the writer stays usable and Finish succeeds.
        EXPECT_EQ(WriteResult::BadUniverse, writer.Add(0, 2, Levels(5, 1)));
        ASSERT_EQ(WriteResult::Ok, writer.Finish(100));
        const size_t size = sink.data.size();
        EXPECT_EQ(WriteResult::Finished, writer.Add(200, 0, Levels(5, 1)));
        EXPECT_EQ(WriteResult::Finished, writer.Tick(5000));
        EXPECT_EQ(WriteResult::Finished, writer.Finish(6000));
        EXPECT_EQ(size, sink.data.size());
    }
    {
        // A full disk after the header and a block or two: the writer stops,
        // and what the sink kept reads up to its last whole block.
        BufferSink sink;
        sink.refuseAfter = 3000;
        ShowWriter writer(&sink);
        ASSERT_EQ(WriteResult::Ok, writer.Start(WriterConfig{}, universes.data(), universes.size()));
        RandomFrames random(5);
        // The latest frame of each universe, from which its next one is made. The step of 23 is
        // odd, so t % 2 takes turns: 0, 23 and 46 go to universes 0, 1 and 0.
        Frame f[2];
        WriteResult result = WriteResult::Ok;
        Ticks t = 0;
        // The limit of 60000 only ends the loop should the sink never refuse; the check after it
        // would then fail.
        for (; t < 60000 && result == WriteResult::Ok; t += 23) {
            f[t % 2] = random.Next(f[t % 2]);
            result = writer.Add(t, t % 2, f[t % 2]);
        }
        EXPECT_EQ(WriteResult::SinkFailed, result);
        // Counted before the calls below, to show that once a write has failed the writer answers
        // with the same result and does not try the sink again.
        const size_t appends = sink.appends;
        EXPECT_EQ(WriteResult::SinkFailed, writer.Add(t, 0, Levels(513, 3)));
        EXPECT_EQ(WriteResult::SinkFailed, writer.Finish(t + 5000));
        EXPECT_EQ(appends, sink.appends);
        const Read read = ReadAll(sink.data);
        // Unfinished and not torn: the refused append left no part of a block behind.
        EXPECT_EQ(std::vector<ReadResult>{ReadResult::EndUnfinished}, read.notes);
        EXPECT_GT(writer.Counters().blocks, 0u);
        // The writer counts only the bytes the sink took, the header among them and the refused
        // block not.
        EXPECT_EQ(sink.data.size(), writer.Counters().bytes);
    }
}

// A string made from a literal ends at its first zero byte, so the cases that contain zeros are
// written as lists of bytes instead.
std::vector<uint8_t> Text(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TEST(ShowFile, AFileThatIsNoShowIsToldApart)
{
    const std::vector<uint8_t> show = WriteShow(SacnUniverses(3), RandomShow(3, 1, 7), true, 1000);
    // Five bytes that agree with the signature as far as they go. They are taken for a show whose
    // header is damaged, while a single "x" already differs and is no show.
    std::vector<uint8_t> cutMagic(show.begin(), show.begin() + 5);
    const struct {
        const char* name;
        std::vector<uint8_t> bytes;
        OpenResult want;
    } cases[] = {
        {"empty", {}, OpenResult::Empty},
        {"text", Text("[bridge]\nuniverse = 1\n"), OpenResult::NotAShowFile},
        {"UTF-8 text with BOM", Text("\xEF\xBB\xBFshow"), OpenResult::NotAShowFile},
        {"UTF-16 text", {0xFF, 0xFE, 's', 0, 'h', 0}, OpenResult::NotAShowFile},
        {"PNG",
         {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13, 'I', 'H', 'D', 'R'},
         OpenResult::NotAShowFile},
        {"zeros", std::vector<uint8_t>(4096, 0), OpenResult::NotAShowFile},
        {"one byte of text", Text("x"), OpenResult::NotAShowFile},
        {"the signature cut short", cutMagic, OpenResult::DamagedHeader},
        {"the signature alone", std::vector<uint8_t>(show.begin(), show.begin() + 8), OpenResult::DamagedHeader},
        {"a show", show, OpenResult::Ok},
    };
    for (const auto& c : cases) {
        ShowReader reader;
        EXPECT_EQ(c.want, reader.Open(c.bytes.data(), c.bytes.size())) << c.name;
        // Also keeps ToText in step: each result expected here must have a text of its own and not
        // the fallback.
        EXPECT_STRNE("unknown result", ToText(c.want)) << c.name;
        ShowFrame f;
        if (c.want != OpenResult::Ok) {
            EXPECT_EQ(ReadResult::NotOpen, reader.Next(&f)) << c.name;
        }
    }
}

// A header changed and its check made again, as a newer writer would make it.
std::vector<uint8_t> Rewritten(std::vector<uint8_t> show, size_t at, uint16_t value)
{
    // The header's length is read before the edit and places the check, which is the header's last
    // four bytes and covers all those before it. `show` is a copy, so the caller's bytes stay as
    // they were.
    const size_t header = GetLe32(show.data() + layout::kHeaderBytes);
    PutLe16(show.data() + at, value);
    PutLe32(show.data() + header - 4, Crc32(show.data(), header - 4));
    return show;
}

TEST(ShowFile, ANewerShowIsToldFromADamagedOne)
{
    const std::vector<uint8_t> show = WriteShow(SacnUniverses(2), RandomShow(2, 1, 3), true, 1000);
    // With the check made right again, the verdict must come from the field itself. In the flags,
    // a bit of the low byte means the reader has to understand it and refuses, while one in the
    // high byte may be ignored.
    const struct {
        const char* name;
        size_t at;
        uint16_t value;
        OpenResult want;
    } cases[] = {
        {"version 2", layout::kVersion, 2, OpenResult::NewerVersion},
        {"version 65535", layout::kVersion, 65535, OpenResult::NewerVersion},
        {"version 0", layout::kVersion, 0, OpenResult::DamagedHeader},
        {"a flag to understand", layout::kFlags, 0x0001, OpenResult::NewerVersion},
        {"a flag to ignore", layout::kFlags, 0x0100, OpenResult::Ok},
        {"reserved field", layout::kReserved, 1, OpenResult::DamagedHeader},
        {"no universes", layout::kUniverseCount, 0, OpenResult::DamagedHeader},
        {"more universes than entries", layout::kUniverseCount, 3, OpenResult::DamagedHeader},
        {"fewer universes than entries", layout::kUniverseCount, 1, OpenResult::DamagedHeader},
        {"tick of 0", layout::kTickMicros, 0, OpenResult::DamagedHeader},
        {"sACN universe 0", layout::kUniverses + 2, 0, OpenResult::DamagedHeader},
    };
    for (const auto& c : cases) {
        std::vector<uint8_t> bytes = Rewritten(show, c.at, c.value);
        // The tick is a 32-bit field and Rewritten stores 16 bits, so its upper half is cleared in
        // a second pass, which makes the check again too.
        if (c.at == layout::kTickMicros) bytes = Rewritten(bytes, c.at + 2, 0);
        ShowReader reader;
        EXPECT_EQ(c.want, reader.Open(bytes.data(), bytes.size())) << c.name;
    }
    // Any byte of the header changed without its check made again.
    ShowReader reader;
    reader.Open(show.data(), show.size());
    // Copied out because the loop below opens the same reader on damaged bytes, after which its
    // Info() can no longer be relied on.
    const size_t header = reader.Info().headerBytes;
    for (size_t i = 0; i < header; ++i) {
        std::vector<uint8_t> bytes = show;
        bytes[i] ^= 0x10;
        // A changed signature is no show at all; past it, the check is judged before the fields.
        // Version 1 with this bit flipped reads 17, which would be a newer version if the check
        // did not come first.
        const OpenResult want = i < sizeof kMagic ? OpenResult::NotAShowFile : OpenResult::DamagedHeader;
        EXPECT_EQ(want, reader.Open(bytes.data(), bytes.size())) << "byte " << i;
    }
    // Starts at 1, since no bytes at all are told as Empty. Cuts inside the signature count as a
    // damaged header too, because what is left still agrees with it.
    for (size_t n = 1; n < header; ++n) {
        EXPECT_EQ(OpenResult::DamagedHeader, reader.Open(show.data(), n)) << "cut at " << n;
    }
}

}  // namespace
