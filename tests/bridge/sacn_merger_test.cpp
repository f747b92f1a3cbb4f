// The merge of one sACN universe, driven by a fake clock: every time is an
// argument, nothing sleeps.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "merge/sacn_merger.h"
#include "merge/sequence.h"
#include "packet_builder.h"

using namespace bridge;
using namespace bridge::merge;
using bridgetest::Bytes;

namespace {

// One sACN source; each call sends one data packet with the next sequence number.
struct Sender {
    // Fills the whole CID, by which the merger tells sources apart: two Senders with the same id
    // are one source to it.
    uint8_t id;
    uint8_t priority = 100;
    // The number last sent. Send raises it first, so a test that wants 100 on the wire sets 99,
    // and 255 is followed by 0.
    uint8_t sequence = 0;
    uint16_t universe = 1;

    // Returns what OnData says: true for a packet taken, false for one that is late, a preview or
    // from a refused source.
    bool Send(SacnMerger& m, const Bytes& slots, Millis now, uint8_t options = 0, uint16_t syncAddress = 0,
              uint8_t startCode = 0)
    {
        sacn::DataPacket p;
        std::memset(p.cid.bytes, id, sizeof p.cid.bytes);
        std::snprintf(p.sourceName, sizeof p.sourceName, "source %u", id);
        p.priority = priority;
        p.syncAddress = syncAddress;
        p.sequence = ++sequence;
        p.options = options;
        p.universe = universe;
        p.startCode = startCode;
        // The packet borrows the caller's levels. The braced lists the tests pass are gone once
        // Send returns, so a frame that is held or merged later must have been copied by then.
        p.slots = slots.data();
        p.slotCount = static_cast<uint16_t>(slots.size());
        return m.OnData(p, now);
    }
    void Sync(SacnMerger& m, uint16_t address, Millis now)
    {
        sacn::SyncPacket s;
        std::memset(s.cid.bytes, id, sizeof s.cid.bytes);
        s.syncAddress = address;
        m.OnSync(s, now);
    }
};

// The priority that won each slot of the output.
Bytes Won(const SacnMerger& m)
{
    const Frame& f = m.Output();
    // The frame's size counts its start code, but the priorities have no entry for it: size 4
    // means three slots and three priorities. A size of 0 means no output at all and must be
    // caught before 1 is subtracted.
    return f.size == 0 ? Bytes() : Bytes(m.SlotPriorities(), m.SlotPriorities() + f.size - 1);
}

Bytes Out(const SacnMerger& m)
{
    const Frame& f = m.Output();
    return f.size == 0 ? Bytes() : Bytes(f.bytes + 1, f.bytes + f.size);
}

std::vector<EventKind> Events(SacnMerger& m)
{
    // Reading empties the queue, so a second call would return just the events that came after the
    // first.
    std::vector<EventKind> out;
    SourceEvent e;
    while (m.PopEvent(&e)) out.push_back(e.kind);
    return out;
}

// The difference received - last is taken as a signed byte, and a packet is dropped when it lies
// from -19 to 0. From 10 to 247 is 237, or -19: late. From 10 to 246 is -20: far enough back to
// count as a restart. The wrap needs no special case, as 255 to 0 is simply +1.
TEST(SacnSequence, WindowOfTwentyAndWrap)
{
    struct Case {
        uint8_t last;
        uint8_t received;
        bool taken;
    };
    const Case cases[] = {
        {0, 1, true},     {255, 0, true},  {250, 4, true},  {10, 10, false},  {10, 9, false},
        {10, 247, false}, {10, 246, true}, {0, 237, false}, {0, 236, true},   {0, 128, true},
        {0, 127, true},   {5, 250, false}, {100, 80, true}, {100, 81, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.taken, SequenceInOrder(c.last, c.received))
            << "last " << int(c.last) << ", received " << int(c.received);
    }
}

TEST(SacnMerger, OutOfOrderPacketsAreDroppedAndRestartsTaken)
{
    SacnMerger m(1);
    Sender a{1};
    a.sequence = 99;
    a.Send(m, {10}, 0);  // 100
    a.sequence = 90;
    EXPECT_FALSE(a.Send(m, {20}, 1));  // 91: late
    a.sequence = 99;
    EXPECT_FALSE(a.Send(m, {30}, 2));  // 100 again: repeated
    EXPECT_EQ(Bytes{10}, Out(m));
    EXPECT_EQ(2u, m.Counters().outOfOrder);
    a.sequence = 79;
    EXPECT_TRUE(a.Send(m, {40}, 3));  // 80: 20 back, a restart
    EXPECT_EQ(Bytes{40}, Out(m));
    // From 80 to 255 is +175, which as a signed byte is -81: beyond the window, so it is taken as
    // another restart.
    a.sequence = 254;
    a.Send(m, {50}, 4);  // 255
    a.Send(m, {60}, 5);  // 0: wraps
    EXPECT_EQ(Bytes{60}, Out(m));
    EXPECT_EQ(2u, m.Counters().outOfOrder);
    // Dropped packets are counted as received too: four taken and two out of order.
    EXPECT_EQ(6u, m.Counters().packets);
}

TEST(SacnMerger, HighestPriorityDrivesAndEqualPrioritiesTakeTheHighestLevel)
{
    SacnMerger m(1);
    Sender low{1}, high{2};
    low.priority = 100;
    high.priority = 150;
    low.Send(m, {200, 200, 200}, 0);
    // Two slots only, so the third is left to the lower priority. A source competes just for the
    // slots it sends.
    high.Send(m, {10, 20}, 1);
    EXPECT_EQ((Bytes{10, 20, 200}), Out(m)) << "the higher priority wins the slots it sends, even with lower levels";
    EXPECT_EQ((Bytes{150, 150, 100}), Won(m)) << "each slot's winning priority, for a show laid over the merge";

    high.priority = 100;  // now equal: highest level per slot
    // With both at 100 the levels are compared slot by slot: 200 against 10, 250 against 200, and
    // the third slot has one sender.
    high.Send(m, {10, 250}, 2);
    EXPECT_EQ((Bytes{200, 250, 200}), Out(m));
    EXPECT_GE(m.Counters().merges, 1u);

    high.priority = 50;
    high.Send(m, {255, 255, 255, 255}, 3);
    EXPECT_EQ((Bytes{200, 200, 200, 255}), Out(m)) << "a slot only the lower priority sends is its";
    EXPECT_EQ(2u, m.SourceCount());
}

TEST(SacnMerger, PerSlotPrioritiesThenFallBackToTheUniversePriority)
{
    SacnMerger m(1);
    Sender a{1}, b{2};
    a.Send(m, {10, 10, 10, 10}, 0);
    // a's own priorities now replace its 100. Against b's 100, 200 wins slot 1, 0 takes a out of
    // slot 2, 50 loses slot 3, and slot 4 counts as 0.
    a.Send(m, {200, 0, 50}, 0, 0, 0, sacn::kStartCodePriorities);  // slot 4: none said, so 0
    b.Send(m, {20, 20, 20, 20}, 0);
    EXPECT_EQ((Bytes{10, 20, 20, 20}), Out(m));
    EXPECT_EQ((Bytes{200, 100, 100, 100}), Won(m));

    // a goes on sending levels, not priorities.
    for (Millis t = 500; t < 2500; t += 500) {
        // Levels keep a alive as a source but do not renew its per-slot priorities, which were
        // last sent at 0.
        a.Send(m, {10, 10, 10, 10}, t);
        b.Send(m, {20, 20, 20, 20}, t);
        m.Tick(t);
    }
    EXPECT_EQ((Bytes{10, 20, 20, 20}), Out(m)) << "per-slot priorities still in force before 2.5 s";
    // 2500 ms after the last priorities a is back at 100, equal to b. The higher level then wins:
    // 30 over 20 in slots 1 and 3, b's 20 over 10 in the others.
    a.Send(m, {30, 10, 30, 10}, 2500);
    m.Tick(2500);
    EXPECT_EQ((Bytes{30, 20, 30, 20}), Out(m)) << "a merges at its universe priority again";
}

TEST(SacnMerger, PerSlotPriorityZeroLeavesTheSlotToOthers)
{
    SacnMerger m(1);
    Sender a{1}, b{2};
    a.priority = 200;
    b.priority = 1;
    // The priorities come before any level and must still be in force when the levels arrive. Zero
    // means out of the running, not merely lowest, so b wins with priority 1 although a's universe
    // priority is 200.
    a.Send(m, {0, 0, 0}, 0, 0, 0, sacn::kStartCodePriorities);
    a.Send(m, {99, 99, 99}, 0);
    EXPECT_EQ((Bytes{0, 0, 0}), Out(m)) << "no source drives";
    EXPECT_EQ((Bytes{0, 0, 0}), Won(m)) << "an undriven slot has no priority";
    b.Send(m, {1, 2, 3}, 0);
    EXPECT_EQ((Bytes{1, 2, 3}), Out(m));
}

TEST(SacnMerger, SilentSourceIsLostAfterTwoAndAHalfSeconds)
{
    SacnMerger m(1);
    Sender a{1}, b{2};
    a.Send(m, {100}, 0);
    b.Send(m, {50, 60}, 1000);
    EXPECT_EQ((Bytes{100, 60}), Out(m));
    m.Tick(2499);
    EXPECT_EQ(2u, m.SourceCount());
    // The limit itself counts as lost: a was last heard at 0, so it lives at 2499 and is gone at
    // 2500. Its 100 goes with it and slot 1 falls to b's 50.
    m.Tick(2500);
    EXPECT_EQ(1u, m.SourceCount());
    EXPECT_EQ((Bytes{50, 60}), Out(m));
    m.Tick(3500);
    EXPECT_EQ(0u, m.SourceCount());
    // With no source left there is no frame, which is not the same as a frame of zeros.
    EXPECT_EQ(0u, m.Output().size);
    EXPECT_EQ((std::vector<EventKind>{EventKind::Appeared, EventKind::Appeared, EventKind::Lost, EventKind::Lost}),
              Events(m));
    EXPECT_EQ(2u, m.Counters().lost);
}

TEST(SacnMerger, StreamTerminatedRemovesTheSourceAtOnce)
{
    SacnMerger m(1);
    Sender a{1}, b{2};
    a.Send(m, {100, 100}, 0);
    b.Send(m, {10}, 0);
    a.Send(m, {255, 255}, 10, sacn::kOptionTerminated);
    EXPECT_EQ(Bytes{10}, Out(m)) << "the terminating packet's levels are not used";
    EXPECT_EQ(1u, m.SourceCount());
    EXPECT_EQ((std::vector<EventKind>{EventKind::Appeared, EventKind::Appeared, EventKind::Terminated}), Events(m));
    // Sent three times by the protocol: the repeats change nothing.
    a.Send(m, {255, 255}, 11, sacn::kOptionTerminated);
    EXPECT_EQ(1u, m.Counters().terminated);
}

TEST(SacnMerger, PreviewDataAndOtherStartCodesNeverDriveTheOutput)
{
    SacnMerger m(1);
    Sender a{1}, other{2};
    a.Send(m, {5}, 0);
    // An unchanged serial below shows that the ignored packets did not even produce a new frame
    // with the same levels.
    const uint64_t serial = m.OutputSerial();
    EXPECT_FALSE(a.Send(m, {200}, 1, sacn::kOptionPreview));
    EXPECT_FALSE(other.Send(m, {250}, 1, sacn::kOptionPreview));
    a.Send(m, {0xCC, 1, 2}, 2, 0, 0, 0xCC);
    EXPECT_EQ(Bytes{5}, Out(m));
    EXPECT_EQ(serial, m.OutputSerial());
    EXPECT_EQ(1u, m.SourceCount()) << "a preview-only sender is not a source";
    EXPECT_EQ(2u, m.Counters().preview);
    EXPECT_EQ(1u, m.Counters().otherStart);
    Sender elsewhere{3};
    elsewhere.universe = 2;
    elsewhere.Send(m, {255}, 3);
    EXPECT_EQ(Bytes{5}, Out(m)) << "another universe's packet";
}

TEST(SacnMerger, SourcesBeyondTheLimitAreRefused)
{
    SacnMerger m(1);
    std::vector<Sender> senders;
    // Each sender's level is its id. Priorities are equal and the highest level wins, so a refused
    // source that leaked into the merge would show as a level above the limit.
    for (uint8_t i = 0; i < kMaxSacnSources + 2; ++i) senders.push_back(Sender{static_cast<uint8_t>(i + 1)});
    for (Sender& s : senders) {
        // Only admitted sources' packets are reported taken (the program
        // follows only their sync addresses).
        EXPECT_EQ(s.id <= kMaxSacnSources, s.Send(m, {s.id}, 0)) << "source " << int(s.id);
    }
    EXPECT_EQ(kMaxSacnSources, m.SourceCount());
    EXPECT_EQ(2u, m.Counters().refused);
    EXPECT_EQ(Bytes{static_cast<uint8_t>(kMaxSacnSources)}, Out(m));
}

TEST(SacnMerger, FramesNamingASyncAddressWaitForItsPacket)
{
    SacnMerger m(1);
    Sender a{1};
    // The last argument is the sync address. A frame that names one is kept back, so there is
    // still no output.
    a.Send(m, {1}, 0, 0, 7);
    EXPECT_EQ(0u, m.Output().size);
    a.Sync(m, 8, 10);
    EXPECT_EQ(0u, m.Output().size) << "another address";
    a.Sync(m, 7, 20);
    EXPECT_EQ(Bytes{1}, Out(m));
    a.Send(m, {2}, 30, 0, 7);
    a.Send(m, {3}, 40, 0, 7);
    EXPECT_EQ(Bytes{1}, Out(m));
    a.Sync(m, 7, 50);
    EXPECT_EQ(Bytes{3}, Out(m)) << "the newest held frame";
    // The three frames sent were all held, though one was replaced by a newer one before it went
    // out. The sync packet for address 8 matched nothing and is not among the two syncs.
    EXPECT_EQ(3u, m.Counters().held);
    EXPECT_EQ(2u, m.Counters().syncs);
}

TEST(SacnMerger, HeldFramesGoOutWhenSyncNeverComes)
{
    SacnMerger m(1);
    Sender a{1};
    // Counted from the first held frame, while the source goes on sending.
    for (Millis t = 1000; t <= 3000; t += 500) a.Send(m, {static_cast<uint8_t>(t / 500)}, t, 0, 7);
    // The first frame was held at 1000, so the wait ends at 1000 + 2500 = 3500. Were it counted
    // anew from each frame, the last one at 3000 would put it off to 5500. The level then released
    // is 3000 / 500 = 6.
    m.Tick(3499);
    EXPECT_EQ(0u, m.Output().size);
    m.Tick(3500);
    EXPECT_EQ(Bytes{6}, Out(m)) << "the newest held frame";
    a.Send(m, {2}, 3600, 0, 7);
    EXPECT_EQ(Bytes{2}, Out(m)) << "after the fall-back frames go out as they come";
    // A matching sync packet ends the fall-back: later frames wait again, and the output stays at
    // 2 until they are released.
    a.Sync(m, 7, 3700);
    a.Send(m, {3}, 3800, 0, 7);
    EXPECT_EQ(Bytes{2}, Out(m)) << "synchronised again";
    EXPECT_EQ((std::vector<EventKind>{EventKind::Appeared, EventKind::SyncFallback, EventKind::SyncResumed}),
              Events(m));
}

// This source has been synchronised once, unlike one whose sync packets never came. The wait runs
// from the last sync packet at 0, not from the frame held at 100, so it ends at 2500; without the
// option the held frame stays back.
TEST(SacnMerger, LostSyncFallsBackOnlyWhenTheSenderAllowsIt)
{
    struct Case {
        const char* name;
        uint8_t options;
        bool fallsBack;
    };
    const Case cases[] = {{"Force_Synchronization set", sacn::kOptionForceSync, true},
                          {"Force_Synchronization clear", 0, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SacnMerger m(1);
        Sender a{1};
        a.Send(m, {1}, 0, c.options, 7);
        a.Sync(m, 7, 0);
        a.Send(m, {2}, 100, c.options, 7);
        m.Tick(2499);
        EXPECT_EQ(Bytes{1}, Out(m));
        m.Tick(2500);
        EXPECT_EQ(c.fallsBack ? Bytes{2} : Bytes{1}, Out(m));
        a.Send(m, {3}, 2600, c.options, 7);
        m.Tick(2700);
        EXPECT_EQ(c.fallsBack ? Bytes{3} : Bytes{1}, Out(m));
        EXPECT_EQ(c.fallsBack ? 1u : 0u, m.Counters().syncFallbacks);
    }
}

// a drives slot 1 and b slot 2, a frame each every 100 ms; each case's scene
// is played at every step, and the time b's (or a's newer) level 2 first
// reaches the watched slot is compared.
struct SyncScene {
    Sender a{1}, b{2};
};

TEST(SacnMerger, HoldAndFallBackArePerSourceAndSyncAddress)
{
    // A time the loop never reaches, standing for a level that did not come out.
    constexpr Millis kNever = ~Millis{0};
    struct Case {
        const char* name;
        // Called at every step before Tick. The functions capture nothing, so what must last from
        // one step to the next lives in the scene.
        void (*play)(SyncScene&, SacnMerger&, Millis);
        size_t slot;
        Millis firstOut;
        uint64_t fallbacks;
    };
    // A fall-back at 3500 is the first frame held at 1000 plus 2500. It applies to a source that
    // has not been synchronised on its present address, whatever happened to other sources or on
    // an earlier address. In the last case a was synchronised on 7 until 900 and did not set the
    // option, so its frame never comes out.
    const Case cases[] = {
        {"a synchronised on 7 does not hold b on 8 (Force_Synchronization)",
         [](SyncScene& s, SacnMerger& m, Millis t) {
             s.a.Send(m, {1, 0}, t, 0, 7);
             s.a.Sync(m, 7, t);
             if (t >= 1000) s.b.Send(m, {0, 2}, t, sacn::kOptionForceSync, 8);
         },
         1, 3500, 1},
        {"b never synchronised, after a synchronised source ended",
         [](SyncScene& s, SacnMerger& m, Millis t) {
             if (t < 500) s.a.Send(m, {1, 0}, t, 0, 7), s.a.Sync(m, 7, t);
             // The source ends here, so its past synchronisation must not decide how b's frames
             // are treated later.
             if (t == 500) s.a.Send(m, {1, 0}, t, sacn::kOptionTerminated, 7);
             if (t >= 1000) s.b.Send(m, {0, 2}, t, 0, 8);
         },
         1, 3500, 1},
        {"a synchronised on 7 moves to 8, whose packets never come",
         [](SyncScene& s, SacnMerger& m, Millis t) {
             if (t < 1000) s.a.Send(m, {1, 1}, t, 0, 7), s.a.Sync(m, 7, t);
             if (t >= 1000) s.a.Send(m, {1, 2}, t, 0, 8);
         },
         1, 3500, 1},
        {"b synchronised on 8 beside a on 7",
         [](SyncScene& s, SacnMerger& m, Millis t) {
             s.a.Send(m, {1, 0}, t, 0, 7);
             s.a.Sync(m, 7, t);
             if (t >= 1000) s.b.Send(m, {0, 2}, t, 0, 8), s.b.Sync(m, 8, t);
         },
         1, 1000, 0},
        {"a synchronised, its packets stop, no Force_Synchronization: held",
         [](SyncScene& s, SacnMerger& m, Millis t) {
             if (t < 1000) s.a.Send(m, {1, 1}, t, 0, 7), s.a.Sync(m, 7, t);
             if (t >= 1000) s.a.Send(m, {1, 2}, t, 0, 7);
         },
         1, kNever, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SacnMerger m(1);
        SyncScene scene;
        Millis firstOut = kNever;
        for (Millis t = 0; t <= 4000; t += 100) {
            c.play(scene, m, t);
            m.Tick(t);
            const Bytes out = Out(m);
            // The size is checked first because the output may be empty or shorter than the
            // watched slot. Only the first sighting is kept.
            if (firstOut == kNever && out.size() > c.slot && out[c.slot] == 2) firstOut = t;
        }
        EXPECT_EQ(c.firstOut, firstOut);
        EXPECT_EQ(c.fallbacks, m.Counters().syncFallbacks);
    }
}

TEST(SacnMerger, HeldFrameTakesItsPriorityWithItsLevels)
{
    const struct {
        const char* name;
        bool bySync;
    } cases[] = {{"released by its sync packet", true}, {"released by the fall-back", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SacnMerger m(1);
        Sender a{1}, b{2};
        // Below a's 100, so b's higher level of 200 does not show at first.
        b.priority = 50;
        b.Send(m, {200}, 0, sacn::kOptionForceSync, 7);
        b.Sync(m, 7, 0);
        a.Send(m, {50}, 0);
        EXPECT_EQ(Bytes{50}, Out(m));
        // The new priority travels with a frame that is held. If it took effect at once, b's old
        // level of 200 would win at 150 and show in the output too early.
        b.priority = 150;
        b.Send(m, {10}, 100, sacn::kOptionForceSync, 7);
        // Sent again so that a is still a live source at 2500, where silence since 0 would have
        // ended it.
        a.Send(m, {50}, 200);
        m.Tick(2499);
        EXPECT_EQ(Bytes{50}, Out(m)) << "b's new priority waits with its levels";
        if (c.bySync) {
            b.Sync(m, 7, 2499);
        } else {
            // The last sync packet came at 0, so the fall-back is due at 2500; b has set
            // Force_Synchronization, which allows it.
            m.Tick(2500);
        }
        EXPECT_EQ(Bytes{10}, Out(m));
    }
}

TEST(SacnMerger, SyncPacketReleasesOnlyFramesOfItsOwnCid)
{
    // a lights slot 1 and b slot 2, both waiting on address 7, so the output tells whose frame was
    // released. A sync packet has to match both the CID and the address; one that does not is not
    // counted.
    const struct {
        const char* name;
        uint8_t cid;
        uint16_t address;
        Bytes out;
        uint64_t syncs;
    } cases[] = {
        {"a's CID, their address", 1, 7, {1, 0}, 1},
        {"b's CID, their address", 2, 7, {0, 2}, 1},
        {"another host's CID", 3, 7, {}, 0},
        {"a's CID, another address", 1, 8, {}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SacnMerger m(1);
        Sender a{1}, b{2}, syncer{c.cid};
        a.Send(m, {1, 0}, 0, 0, 7);
        b.Send(m, {0, 2}, 0, 0, 7);
        syncer.Sync(m, c.address, 10);
        EXPECT_EQ(c.out, Out(m));
        EXPECT_EQ(c.syncs, m.Counters().syncs);
    }
}

}  // namespace

// Packets of many sources between two looks at the output are merged once,
// at the look, into the frame a merge per packet ends with.
TEST(SacnMerger, PacketsBetweenTwoLooksAreMergedOnce)
{
    struct Case {
        const char* name;
        uint8_t priorities[8];
        uint16_t sizes[8];
    };
    const Case cases[] = {
        {"equal priorities, full universes",
         {100, 100, 100, 100, 100, 100, 100, 100},
         {512, 512, 512, 512, 512, 512, 512, 512}},
        {"mixed priorities", {100, 120, 90, 120, 100, 60, 200, 100}, {512, 512, 512, 512, 512, 512, 512, 512}},
        {"mixed sizes", {100, 100, 150, 100, 100, 100, 100, 150}, {1, 24, 512, 100, 511, 7, 300, 64}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both get the same packets. One is looked at after all eight, the other after each, and
        // they must end each round with the same frame.
        SacnMerger paced(1), perPacket(1);
        for (uint8_t round = 0; round < 3; ++round) {
            // The counters run on through the rounds, so each round is measured from where it
            // began.
            const uint64_t pacedFrames = paced.Counters().frames;
            const uint64_t perPacketFrames = perPacket.Counters().frames;
            for (uint8_t i = 0; i < 8; ++i) {
                const Bytes levels = bridgetest::Levels(c.sizes[i], static_cast<uint8_t>(17 * i + 5 * round));
                const Millis now = 1000u * round + 10u * i;
                // The sequence starts at the round number and Send raises it, so a source sends 1,
                // 2 and 3 in turn although its Sender is made anew each time.
                Sender a{static_cast<uint8_t>(i + 1), c.priorities[i], static_cast<uint8_t>(round)};
                // Copied before the first Send, so that both mergers receive the same sequence
                // number.
                Sender b = a;
                a.Send(paced, levels, now);
                b.Send(perPacket, levels, now);
                (void)perPacket.OutputSerial();  // a look after each packet
            }
            // Asking for the serial is itself the look: it merges the eight waiting packets. The
            // later calls find nothing new, so the serial stays the same and Due is false.
            const uint64_t serial = paced.OutputSerial();
            EXPECT_EQ(Out(perPacket), Out(paced));
            EXPECT_EQ(pacedFrames + 1, paced.Counters().frames) << "one merge for the eight packets";
            EXPECT_EQ(perPacketFrames + 8, perPacket.Counters().frames);
            EXPECT_EQ(serial, paced.OutputSerial()) << "nothing new since the look";
            EXPECT_FALSE(paced.Due());
        }
    }
}
