// Merges paced by the interface: while the library's buffer is full (the
// simulated interface holds its OUT pipe), packets of many sources, each in
// a turn of its own, are kept by the merge but not merged; once the interface
// takes a frame the link says it is ready, and one merge of everything that
// came meanwhile goes to it. The interface receives no frame older than the
// newest merge and is offered one frame per frame it takes, not one per
// packet.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "bridge/packet_builder.h"
#include "common/frames.h"
#include "common/wait.h"
#include "sim_bridge_fixture.h"

namespace {

namespace program = bridge::program;
using bridgetest::Bytes;

const char* const kPath = "\\\\?\\sim#pacedmerge#usb#0";
constexpr size_t kSources = 8;

Bytes Packet(size_t source, uint8_t sequence, uint8_t level)
{
    bridgetest::SacnData d;
    d.universe = 7;
    d.cid = static_cast<uint8_t>(0x20 + source);
    d.sequence = sequence;
    d.slots = bridgetest::Levels(512, level);
    return bridgetest::SacnDataPacket(d);
}

class PacedMergeTest : public bridgetest::SimInterfaceTest<> {
protected:
    PacedMergeTest() : SimInterfaceTest(kPath, sim::Completion::Held) {}
    void SetUp() override
    {
        SimInterfaceTest::SetUp();
        config.mappings.push_back({program::Protocol::Sacn, 7, "2468", bridge::merge::MergeMode::Htp});
    }

    program::BridgeConfig config;
};

TEST_F(PacedMergeTest, PacketsWhileTheInterfaceIsBusyAreMergedOnceWhenItIsReady)
{
    bridgetest::BridgeParts parts(config);
    program::Routes& routes = parts.routes;
    program::Router& router = parts.router;
    // The links' writer threads say when they are ready; the router runs on
    // this thread, as on the event loop.
    std::atomic<int> readyCalls{0};
    const std::vector<size_t>* feeds = nullptr;
    routes.HandReadyTo([&](const std::vector<size_t>* f) {
        feeds = f;
        ++readyCalls;
    });
    ASSERT_TRUE(parts.StartLinks());
    program::Route& r = routes.All()[0];

    // The frames a merge per packet makes, as the device should see them.
    bridge::merge::SacnMerger perPacket(7);
    auto frameAfter = [&](const Bytes& b) {
        bridge::sacn::Packet p;
        EXPECT_EQ(bridge::sacn::Drop::None, bridge::sacn::Decode(b.data(), b.size(), &p));
        perPacket.OnData(p.data, 0);
        const bridge::Frame& f = perPacket.Output();
        return common::Stream(Bytes(f.bytes, f.bytes + f.size));
    };
    std::vector<Bytes> expected;
    auto receive = [&](const Bytes& b) {
        router.OnSacn(b.data(), b.size());
        router.Flush();  // a turn of its own
    };
    // The first frame goes on its way and the device holds it; the second
    // waits in the library's buffer.
    receive(Packet(0, 1, 10));
    expected.push_back(frameAfter(Packet(0, 1, 10)));
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    receive(Packet(0, 2, 20));
    expected.push_back(frameAfter(Packet(0, 2, 20)));
    const uint64_t mergesBefore = r.sacn->Counters().frames;

    // Eight sources, the last ones highest: the first packet's merge finds
    // the buffer full, the others are not merged while the link is busy.
    for (size_t s = 0; s < kSources; ++s) {
        const Bytes b = Packet(s, 3, static_cast<uint8_t>(30 + 10 * s));
        receive(b);
        if (s + 1 == kSources) {
            expected.push_back(frameAfter(b));
        } else {
            (void)frameAfter(b);
        }
    }
    EXPECT_TRUE(r.link->Busy());
    // (Due does not merge; a look at the counters would.)
    EXPECT_TRUE(r.sacn->Due()) << "the packets after the refused merge wait unmerged";
    EXPECT_EQ(0, readyCalls.load());

    // The interface takes the first frame: the second goes on its way, the
    // buffer is back, the link is ready and the newest merge goes to it.
    device.CompleteHeld();
    ASSERT_TRUE(WaitUntil([&] { return readyCalls.load() == 1; }));
    ASSERT_NE(feeds, nullptr);
    router.Ready(*feeds);
    EXPECT_FALSE(r.link->Busy());
    EXPECT_EQ(mergesBefore + 2, r.sacn->Counters().frames) << "the refused merge and the one when ready";

    std::vector<Bytes> received;
    ASSERT_TRUE(WaitUntil([&] {
        device.CompleteHeld();
        for (Bytes& w : device.TakeWrites()) received.push_back(std::move(w));
        return received.size() >= 3;
    }));
    routes.StopLinks();
    EXPECT_EQ(received, expected) << "the two frames before, then only the newest merge";
}

}  // namespace
