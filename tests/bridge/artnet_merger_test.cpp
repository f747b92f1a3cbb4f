// The merge of one Art-Net Port-Address, on a fake clock.
#include <gtest/gtest.h>

#include <vector>

#include "merge/artnet_merger.h"
#include "packet_builder.h"

using namespace bridge;
using namespace bridge::merge;
using bridgetest::Bytes;

namespace {

// Feeds packets and ArtSyncs with explicit times into an ArtnetMerger and compares the merged
// slots, counters and events. Time moves only through the time arguments, so a timeout can be
// tried at the exact millisecond, with Tick to let one pass when no packet comes. Looking at the
// output is part of the sequence: an HTP merge runs at the look and not at the packet, so the
// frames counter depends on when a test reads.
constexpr uint16_t kPort = 0x0101;

// The packet points into the caller's bytes without copying them, so they must live until OnDmx
// returns; a temporary in the call does.
void Send(ArtnetMerger& m, uint32_t ip, const Bytes& data, Millis now, uint16_t port = kPort)
{
    artnet::DmxPacket p;
    p.portAddress = port;
    p.data = data.data();
    p.length = static_cast<uint16_t>(data.size());
    m.OnDmx(ip, p, now);
}

// The frame's size counts the start code in byte 0, so a size of 3 gives two slots. A size of 0 is
// handled apart, because the range from byte 1 would end before it began.
Bytes Out(const ArtnetMerger& m)
{
    const Frame& f = m.Output();
    return f.size == 0 ? Bytes() : Bytes(f.bytes + 1, f.bytes + f.size);
}

TEST(ArtnetMerger, TwoSourcesMergedHtpOrLtp)
{
    struct Case {
        const char* name;
        MergeMode mode;
        Bytes afterB;
        Bytes afterA;
    };
    const Case cases[] = {
        {"HTP", MergeMode::Htp, {50, 200, 30, 40}, {60, 200, 30, 40}},
        {"LTP", MergeMode::Ltp, {50, 200, 30, 40}, {60, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ArtnetMerger m(kPort, c.mode);
        Send(m, 1, {100, 100}, 0);
        EXPECT_EQ((Bytes{100, 100}), Out(m));
        Send(m, 2, {50, 200, 30, 40}, 10);
        EXPECT_TRUE(m.Merging());
        if (c.mode == MergeMode::Htp) {
            // The higher level wins in slots 1 and 2, 100 over 50 and 200 over 100; slots 3 and 4
            // come from the longer source alone.
            EXPECT_EQ((Bytes{100, 200, 30, 40}), Out(m));
        } else {
            EXPECT_EQ(c.afterB, Out(m));
        }
        Send(m, 1, {60, 0}, 20);
        Bytes expected = c.afterA;
        // The latest packet replaces just the two slots it carries, so 30 and 40 from source 2
        // stay behind {60, 0}.
        if (c.mode == MergeMode::Ltp) expected = {60, 0, 30, 40};
        EXPECT_EQ(expected, Out(m));
        EXPECT_GE(m.Counters().merges, 2u);
    }
}

TEST(ArtnetMerger, AThirdSourceIsIgnoredWhileTwoAreActive)
{
    ArtnetMerger m(kPort);
    Send(m, 1, {10, 0}, 0);
    Send(m, 2, {0, 20}, 0);
    Send(m, 3, {255, 255}, 0);
    EXPECT_EQ((Bytes{10, 20}), Out(m));
    EXPECT_EQ(1u, m.Counters().ignored);
    // Source 1 falls silent; after 10 s it is dropped and the third is taken.
    for (Millis t = 1000; t < 10000; t += 1000) Send(m, 2, {0, 20}, t);
    // Source 1 was last heard at 0, so it still counts at 9999 and is dropped at 10000. Source 2
    // was last heard at 9000 and stays.
    m.Tick(9999);
    EXPECT_EQ(2u, m.SourceCount());
    m.Tick(10000);
    EXPECT_EQ(1u, m.SourceCount());
    EXPECT_EQ((Bytes{0, 20}), Out(m));
    Send(m, 3, {255, 255}, 10001);
    EXPECT_EQ((Bytes{255, 255}), Out(m));
    std::vector<EventKind> kinds;
    SourceEvent e;
    while (m.PopEvent(&e)) kinds.push_back(e.kind);
    // The refused source gets an Appeared event only once a place is free, after the Lost of
    // source 1.
    EXPECT_EQ((std::vector<EventKind>{EventKind::Appeared, EventKind::Appeared, EventKind::Refused, EventKind::Lost,
                                      EventKind::Appeared}),
              kinds);
}

TEST(ArtnetMerger, OtherPortAddressesAreNotTaken)
{
    ArtnetMerger m(kPort);
    Send(m, 1, {10, 10}, 0, kPort + 1);
    EXPECT_EQ(0u, m.SourceCount());
    EXPECT_EQ(0u, m.Output().size);
}

TEST(ArtnetMerger, ArtSyncHoldsFramesUntilTheNextOneAndStopsAfterFourSeconds)
{
    ArtnetMerger m(kPort);
    Send(m, 1, {1, 1}, 0);
    // Source 1 is the one active source, so its ArtSync starts the holding; the frame sent before
    // it still goes out.
    m.OnSync(1, 0);
    Send(m, 1, {2, 2}, 10);
    EXPECT_EQ((Bytes{1, 1}), Out(m));
    m.OnSync(9, 20);
    EXPECT_EQ((Bytes{1, 1}), Out(m)) << "an ArtSync from another sender";
    m.OnSync(1, 30);
    EXPECT_EQ((Bytes{2, 2}), Out(m));
    Send(m, 1, {3, 3}, 40);
    // The last accepted ArtSync came at 30, so the 4 s end at 4030 and the frame is still held at
    // 4029.
    m.Tick(4029);
    EXPECT_EQ((Bytes{2, 2}), Out(m));
    m.Tick(4030);
    EXPECT_EQ((Bytes{3, 3}), Out(m)) << "no ArtSync for 4 s: held frame goes out";
    // After the fallback, frames pass straight through again without an ArtSync.
    Send(m, 1, {4, 4}, 4040);
    EXPECT_EQ((Bytes{4, 4}), Out(m));
    EXPECT_EQ(1u, m.Counters().syncFallbacks);
    EXPECT_EQ(1u, m.Counters().syncsIgnored);
}

TEST(ArtnetMerger, ArtSyncFromAHostSendingNoFramesIsIgnored)
{
    ArtnetMerger m(kPort);
    m.OnSync(2, 0);
    Send(m, 1, {7}, 10);
    EXPECT_EQ(Bytes{7}, Out(m)) << "an ArtSync on the idle port from another host held the first frame";
    Send(m, 1, {8}, 20);
    EXPECT_EQ(Bytes{8}, Out(m));
    EXPECT_EQ(1u, m.Counters().syncsIgnored);
    EXPECT_EQ(0u, m.Counters().syncs);
}

TEST(ArtnetMerger, ArtSyncIsIgnoredWhileMerging)
{
    ArtnetMerger m(kPort);
    Send(m, 1, {1}, 0);
    Send(m, 2, {2}, 0);
    m.OnSync(1, 0);
    // Had the ArtSync from source 1 been accepted, this frame would be held and the output would
    // not show 9.
    Send(m, 1, {9}, 10);
    EXPECT_EQ(Bytes{9}, Out(m));
    EXPECT_EQ(1u, m.Counters().syncsIgnored);
}

}  // namespace

// Packets between two looks at the output end in the frame a merge per
// packet ends with; an HTP merge runs once, at the look.
TEST(ArtnetMerger, PacketsBetweenTwoLooksEndInTheSameFrame)
{
    struct Case {
        const char* name;
        MergeMode mode;
        uint64_t pacedFrames;  // merges run for the batch
    };
    const Case cases[] = {
        {"HTP", MergeMode::Htp, 1}, {"LTP", MergeMode::Ltp, 3},  // each packet over the frame as it was
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both mergers get the same packets; one is read after each packet, the other once a
        // round.
        ArtnetMerger paced(kPort, c.mode), perPacket(kPort, c.mode);
        const Bytes batch[][2] = {
            {{10, 200, 30}, {50, 60, 70, 80}},
            {{90, 10}, {5, 250, 1}},
        };
        for (const Bytes* round : batch) {
            const uint64_t before = paced.Counters().frames;
            for (int i = 0; i < 4; ++i) {
                const uint32_t ip = 1 + static_cast<uint32_t>(i % 2);
                // Sources 1 and 2 take turns, each repeating its own packet. In the first HTP
                // round the highest levels are {50, 200, 70, 80}.
                Send(paced, ip, round[i % 2], static_cast<Millis>(i));
                Send(perPacket, ip, round[i % 2], static_cast<Millis>(i));
                (void)perPacket.OutputSerial();
            }
            EXPECT_EQ(Out(perPacket), Out(paced));
            if (c.mode == MergeMode::Htp) {
                // The comparison above was this merger's one look in the round, so the counter has
                // risen by exactly 1 for four packets.
                EXPECT_EQ(before + c.pacedFrames, paced.Counters().frames);
            }
            EXPECT_FALSE(paced.Due());
        }
    }
}

// A frame held for ArtSync is not in a merge that was due before it came.
TEST(ArtnetMerger, MergeDueBeforeAHeldFrameLeavesItOut)
{
    ArtnetMerger m(kPort, MergeMode::Htp);
    Send(m, 1, {10, 10}, 0);  // merged once looked at
    m.OnSync(1, 1);           // sync mode from now on
    Send(m, 1, {20, 20}, 2);
    // The merge left from the first packet runs at this look, when {20, 20} has already arrived;
    // it must use the frame from before the hold.
    EXPECT_EQ((Bytes{10, 10}), Out(m)) << "held until the next ArtSync";
    m.OnSync(1, 3);
    EXPECT_EQ((Bytes{20, 20}), Out(m));
}
