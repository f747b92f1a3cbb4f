// The parts of vexa record and vexa play under their sockets and
// interfaces: datagrams through ShowTaker (the bridge's mergers) into a show
// read back frame by frame; ShowPlayback's order, targets and rounds (on a
// tick of a microsecond, so a show lasts microseconds: nothing here depends
// on how long anything takes); AppendFile's refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <string>
#include <vector>

#include "../bridge/packet_builder.h"
#include "program/config.h"
#include "program/platform.h"
#include "program/routes.h"
#include "program/show_playback.h"
#include "program/show_taker.h"
#include "show/show_reader.h"
#include "show/show_writer.h"

namespace {

using namespace bridge;
using namespace bridge::program;
using bridgetest::Bytes;

class MemorySink final : public show::ShowSink {
public:
    bool Append(const uint8_t* bytes, size_t size) override
    {
        data.insert(data.end(), bytes, bytes + size);
        return true;
    }
    std::vector<uint8_t> data;
};

struct Shown {
    show::Ticks time;
    size_t universe;
    Bytes bytes;
};

// Next writes its result to *end on each pass, so *end holds whatever stopped the loop: any result
// but Frame does, a skipped block included. Callers check it to know that the show was read to its
// end.
std::vector<Shown> ReadShow(const std::vector<uint8_t>& data, show::ReadResult* end)
{
    show::ShowReader reader;
    EXPECT_EQ(reader.Open(data.data(), data.size()), show::OpenResult::Ok);
    std::vector<Shown> out;
    show::ShowFrame f;
    while ((*end = reader.Next(&f)) == show::ReadResult::Frame) {
        // Frames without bytes are left out, so a caller's list of wanted frames names only those
        // that carry data.
        if (f.frame->size == 0) continue;
        out.push_back({f.time, f.universe, Bytes(f.frame->bytes, f.frame->bytes + f.frame->size)});
    }
    return out;
}

// A full frame as the show holds it: the start code 0 at index 0, then slot n at index n. Slots3
// has no start code, so its slot 1 is at index 0; Slots3(100, 0, 50) sent is Frame3(100, 0, 50)
// recorded.
Bytes Frame3(uint8_t a, uint8_t b, uint8_t c)
{
    Bytes frame(513, 0);
    frame[1] = a;
    frame[2] = b;
    frame[3] = c;
    return frame;
}

Bytes Slots3(uint8_t a, uint8_t b, uint8_t c)
{
    Bytes slots(512, 0);
    slots[0] = a;
    slots[1] = b;
    slots[2] = c;
    return slots;
}

// What each datagram leaves in the show: the merge the bridge would send.
TEST(ShowTaker, RecordsEachUniversesMergeWhenItChanges)
{
    BridgeConfig config;
    // The mappings are in the same order as universes[] below: sACN is index 0 and Art-Net index
    // 1, the numbers that the wanted frames use. Both are universe 1, so only the protocol tells
    // them apart.
    for (const Protocol p : {Protocol::Sacn, Protocol::Artnet}) {
        Mapping m;
        m.protocol = p;
        m.universe = 1;
        config.mappings.push_back(m);
    }
    Routes routes(config);
    routes.MakeRoutes();
    MemorySink sink;
    show::ShowWriter writer(&sink);
    const show::ShowUniverse universes[] = {{show::UniverseKind::Sacn, 1, {}}, {show::UniverseKind::ArtNet, 1, {}}};
    ASSERT_EQ(writer.Start(show::WriterConfig{}, universes, 2), show::WriteResult::Ok);
    ShowTaker taker(routes, writer);

    struct Step {
        const char* what;
        show::Ticks at;
        Bytes datagram;
        bool artnet;
    };
    bridgetest::SacnData a;
    a.slots = Slots3(100, 0, 50);
    // b, high and other are copied from a before the steps raise a.sequence, so they keep its
    // first value. A cid of its own makes b, and likewise high, a separate source.
    bridgetest::SacnData b = a;
    b.cid = 0x22;
    b.slots = Slots3(0, 200, 60);
    bridgetest::SacnData high = a;
    high.cid = 0x33;
    high.priority = 150;
    high.slots = Slots3(7, 7, 7);
    bridgetest::SacnData other = a;
    other.universe = 2;
    // A braced list is evaluated from left to right, so the first packet is built before
    // a.sequence becomes 1 for the second.
    const Step steps[] = {
        {"source A", 10, bridgetest::SacnDataPacket(a), false},
        {"source A again, unchanged", 20, (a.sequence = 1, bridgetest::SacnDataPacket(a)), false},
        {"source B merged highest level first", 30, bridgetest::SacnDataPacket(b), false},
        {"a higher priority takes over", 40, bridgetest::SacnDataPacket(high), false},
        {"a universe not recorded", 50, bridgetest::SacnDataPacket(other), false},
        {"not a datagram of either", 55, Bytes(40, 0x55), false},
        {"Art-Net", 60, bridgetest::ArtDmxPacket(1, Bytes{1, 2, 3, 4}), true},
    };
    for (const Step& s : steps) {
        if (s.artnet) {
            taker.OnArtnet(s.datagram.data(), s.datagram.size(), 0x7F000001, s.at, s.at);
        } else {
            taker.OnSacn(s.datagram.data(), s.datagram.size(), s.at, s.at);
        }
        EXPECT_EQ(taker.Result(), show::WriteResult::Ok) << s.what;
    }
    // The two dropped are the datagram for universe 2 and the 40 bytes of 0x55. The unchanged
    // repeat at 20 adds no frame, yet is not counted here.
    EXPECT_EQ(taker.Counters().dropped, 2u);
    ASSERT_EQ(writer.Finish(100), show::WriteResult::Ok);

    show::ReadResult end;
    const std::vector<Shown> shown = ReadShow(sink.data, &end);
    EXPECT_EQ(end, show::ReadResult::End);
    Bytes artnet(5, 0);
    // Four Art-Net slots make five bytes with the start code: a short frame is recorded at its own
    // length, not filled up to 513.
    artnet = {0, 1, 2, 3, 4};
    // At 30 each slot takes the higher of A (100, 0, 50) and B (0, 200, 60), giving 100, 200, 60.
    // At 40 priority 150 replaces both sources, though its levels of 7 are lower.
    const std::vector<Shown> want = {
        {10, 0, Frame3(100, 0, 50)},
        {30, 0, Frame3(100, 200, 60)},
        {40, 0, Frame3(7, 7, 7)},
        {60, 1, artnet},
    };
    // A fatal check, as the loop below indexes shown by the size of want.
    ASSERT_EQ(shown.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(shown[i].time, want[i].time) << "frame " << i;
        EXPECT_EQ(shown[i].universe, want[i].universe) << "frame " << i;
        EXPECT_EQ(shown[i].bytes, want[i].bytes) << "frame " << i;
    }
}

// A show on a tick of 1 µs: frames of two universes, one of them unmapped.
std::vector<uint8_t> ShortShow()
{
    MemorySink sink;
    show::ShowWriter writer(&sink);
    show::WriterConfig c;
    c.tickMicros = 1;
    const show::ShowUniverse universes[] = {{show::UniverseKind::Sacn, 1, {}}, {show::UniverseKind::Sacn, 2, {}}};
    writer.Start(c, universes, 2);
    // Universe 0 gets slot 1 = 1 to 5 at ticks 10, 20 to 50, and universe 1 follows one tick after
    // each. Tests that map only universe 0 thus expect 1, 2, 3, 4, 5 per round.
    for (uint8_t step = 1; step <= 5; ++step) {
        Frame f;
        f.size = 4;
        f.bytes[1] = step;
        writer.Add(step * 10u, 0, f);
        f.bytes[2] = step;
        writer.Add(step * 10u + 1, 1, f);
    }
    writer.Finish(80);
    return sink.data;
}

class Recorder final : public PlayTarget {
public:
    explicit Recorder(std::atomic<bool>* stop, size_t stopAfter) : stop_(stop), stopAfter_(stopAfter) {}
    void Put(const Frame& frame) override
    {
        slot1.push_back(frame.bytes[1]);
        // The stop is set from within Put, so it falls on an exact frame whatever the timing. With
        // stopAfter 0 it is never set, as the size is at least 1 here.
        if (slot1.size() == stopAfter_) *stop_ = true;
    }
    std::vector<uint8_t> slot1;

private:
    std::atomic<bool>* stop_;
    size_t stopAfter_;
};

TEST(ShowPlayback, PlaysItsUniversesInOrderOnceOrInRounds)
{
    // Twelve frames are two rounds of five and two of a third, and rounds counts that unfinished
    // one. A stopped show gives NotOpen, one played out gives End.
    const struct {
        const char* what;
        bool loop;
        size_t stopAfter;
        show::ReadResult result;
        std::vector<uint8_t> slot1;
        uint64_t rounds;
    } cases[] = {
        {"once", false, 0, show::ReadResult::End, {1, 2, 3, 4, 5}, 1},
        {"looped, stopped in its third round",
         true,
         12,
         show::ReadResult::NotOpen,
         {1, 2, 3, 4, 5, 1, 2, 3, 4, 5, 1, 2},
         3},
    };
    const std::vector<uint8_t> data = ShortShow();
    for (const auto& c : cases) {
        ShowPlayback playback;
        ASSERT_EQ(playback.Open(data.data(), data.size()), show::OpenResult::Ok);
        std::atomic<bool> stop{false};
        Recorder target(&stop, c.stopAfter);
        // Only universe 0 has a target; the frames of universe 1 are not in the frames count
        // checked below.
        playback.SetTarget(0, &target);
        EXPECT_EQ(playback.Play(c.loop, stop), c.result) << c.what;
        EXPECT_EQ(target.slot1, c.slot1) << c.what;
        EXPECT_EQ(playback.Counters().rounds, c.rounds) << c.what;
        EXPECT_EQ(playback.Counters().frames, c.slot1.size()) << c.what;
    }
}

TEST(ShowPlayback, ALoopThatPlaysNothingEndsAfterOneRound)
{
    const std::vector<uint8_t> data = ShortShow();
    ShowPlayback playback;
    ASSERT_EQ(playback.Open(data.data(), data.size()), show::OpenResult::Ok);
    std::atomic<bool> stop{false};
    // Without a target nothing can set stop, so Play has to end the loop by itself.
    EXPECT_EQ(playback.Play(true, stop), show::ReadResult::End);
    EXPECT_EQ(playback.Counters().rounds, 1u);
}

TEST(AppendFile, MakesNewFilesAndOverwritesOnlyPlainOnesWhenAsked)
{
    // mkdtemp writes the folder's real name over the X's, so this is a writable array and dir is
    // copied from it afterwards.
    char folder[] = "/tmp/vexa-append-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string dir = folder;
    const std::string plain = dir + "/plain", link = dir + "/link", fifo = dir + "/fifo", none = dir + "/no/such";
    {
        std::FILE* f = std::fopen(plain.c_str(), "w");
        std::fputs("old", f);
        std::fclose(f);
    }
    ASSERT_EQ(symlink(plain.c_str(), link.c_str()), 0);
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // The order matters: plain is overwritten last, after the refusals that need it. exists is
    // true only when something at the path caused the refusal, so it stays false for a missing
    // folder and for an overwrite that succeeds.
    const struct {
        const char* what;
        std::string path;
        bool overwrite;
        bool made;
        bool exists;
    } cases[] = {
        {"a new name", dir + "/new", false, true, false},
        {"a file there", plain, false, false, true},
        {"a link there", link, false, false, true},
        {"a link there, overwriting", link, true, false, true},
        {"a FIFO there, overwriting", fifo, true, false, true},
        {"no such folder", none, false, false, false},
        {"a file there, overwriting", plain, true, true, false},
    };
    for (const auto& c : cases) {
        AppendFile file;
        bool exists = false;
        std::string why;
        EXPECT_EQ(file.Create(c.path, c.overwrite, &exists, &why), c.made) << c.what << ": " << why;
        EXPECT_EQ(exists, c.exists) << c.what;
        if (!c.made) continue;
        const uint8_t bytes[] = {1, 2, 3};
        EXPECT_TRUE(file.Append(bytes, sizeof bytes, &why)) << c.what;
        file.Close();
        struct stat st {};
        // lstat looks at the path itself and would not follow a link put there.
        ASSERT_EQ(lstat(c.path.c_str(), &st), 0);
        // Bytes added after the three of "old" would make 6.
        EXPECT_EQ(st.st_size, 3) << c.what << ": an overwritten file starts empty";
    }
    struct stat st {};
    ASSERT_EQ(stat(plain.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    // unlink removes the link, not the file it points to, and rmdir needs the folder empty, so all
    // four names go first.
    for (const std::string& p : {dir + "/new", plain, link, fifo}) unlink(p.c_str());
    rmdir(dir.c_str());
}

}  // namespace
