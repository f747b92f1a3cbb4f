// The console's local layer over a merge paced by the interface: a layer
// change while the library's buffer is full offers nothing until the link
// is ready, and then one frame of the newest merge with the newest layer
// goes; when the network's sources are gone, the held slots keep going and
// the link is not told the sources are gone; once released, the slot is the
// network side's again.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "bridge/packet_builder.h"
#include "common/frames.h"
#include "common/wait.h"
#include "program/console_outputs.h"
#include "sim_bridge_fixture.h"

namespace {

namespace program = bridge::program;
using bridge::console::SlotMode;
using bridge::console::SlotRange;
using bridgetest::Bytes;

const char* const kPath = "\\\\?\\sim#consolelayer#usb#0";

Bytes Packet(uint8_t sequence, uint8_t level)
{
    bridgetest::SacnData d;
    d.universe = 7;
    d.cid = 0x30;
    d.sequence = sequence;
    d.slots = Bytes(4, level);
    return bridgetest::SacnDataPacket(d);
}

// The stream the device sees for a frame of start code 0 and `slots`.
Bytes StreamOf(const Bytes& slots)
{
    Bytes frame{0};
    frame.insert(frame.end(), slots.begin(), slots.end());
    return common::Stream(frame);
}

// The frame's bytes (start code first) back from its OUT packet stream: each
// packet is a header byte and groups of a flag byte and eight data bytes.
Bytes FrameOf(const Bytes& stream)
{
    Bytes frame;
    for (size_t packet = 0; packet < stream.size(); packet += size_t{kPacketSize}) {
        const size_t end = std::min(stream.size(), packet + size_t{kPacketSize});
        for (size_t at = packet + 1; at < end; at += 9) {
            for (size_t i = at + 1; i < std::min(end, at + 9); ++i) frame.push_back(stream[i]);
        }
    }
    return frame;
}

class ConsoleLayerTest : public bridgetest::SimInterfaceTest<> {
protected:
    ConsoleLayerTest() : SimInterfaceTest(kPath, sim::Completion::Held) {}
    void SetUp() override
    {
        SimInterfaceTest::SetUp();
        program::Mapping m;
        m.universe = 7;
        m.interfaceId = "2468";
        config.mappings.push_back(m);
    }

    // Everything the device received until it holds `count` frames.
    std::vector<Bytes> Received(size_t count)
    {
        EXPECT_TRUE(WaitUntil([&] {
            device.CompleteHeld();
            for (Bytes& w : device.TakeWrites()) received.push_back(std::move(w));
            return received.size() >= count;
        }));
        return received;
    }

    program::BridgeConfig config;
    std::vector<Bytes> received;
};

TEST_F(ConsoleLayerTest, ALayerChangeOnABusyLinkGoesWhenItIsReadyOverTheNewestMerge)
{
    bridgetest::BridgeParts parts(config);
    program::Routes& routes = parts.routes;
    program::Router& router = parts.router;
    program::ConsoleOutputs outputs(routes, router);
    outputs.Attach();
    std::atomic<int> readyCalls{0};
    const std::vector<size_t>* feeds = nullptr;
    routes.HandReadyTo([&](const std::vector<size_t>* f) {
        feeds = f;
        ++readyCalls;
    });
    ASSERT_TRUE(parts.StartLinks());
    program::Route& r = routes.All()[0];
    program::LocalOutput* out = outputs.Find("2468");
    ASSERT_NE(out, nullptr);
    auto receive = [&](const Bytes& b) {
        router.OnSacn(b.data(), b.size());
        router.Flush();
    };

    // The first frame is held by the device, the second waits in the buffer.
    receive(Packet(1, 10));
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    receive(Packet(2, 20));
    // A park finds the buffer full: the link turns busy; a second change and
    // a newer packet meanwhile are not offered.
    out->layer.Set(SlotMode::Park, SlotRange{1, 1}, 200);
    outputs.Renew("2468");
    EXPECT_TRUE(r.link->Busy());
    out->layer.Set(SlotMode::Htp, SlotRange{6, 6}, 9);
    outputs.Renew("2468");
    receive(Packet(3, 30));
    EXPECT_EQ(0, readyCalls.load());

    device.CompleteHeld();
    ASSERT_TRUE(WaitUntil([&] { return readyCalls.load() == 1; }));
    ASSERT_NE(feeds, nullptr);
    router.Ready(*feeds);
    EXPECT_FALSE(r.link->Busy());
    const std::vector<Bytes> expected = {StreamOf({10, 10, 10, 10}), StreamOf({20, 20, 20, 20}),
                                         StreamOf({200, 30, 30, 30, 0, 9})};
    EXPECT_EQ(expected, Received(3)) << "the two frames before, then the newest merge under the newest layer";
    routes.StopLinks();
}

TEST_F(ConsoleLayerTest, HeldSlotsOutliveTheNetworksSourcesUntilReleased)
{
    device.SetCompletion(sim::Completion::Inline);
    bridgetest::BridgeParts parts(config);
    program::Routes& routes = parts.routes;
    program::Router& router = parts.router;
    program::ConsoleOutputs outputs(routes, router);
    outputs.Attach();
    ASSERT_TRUE(parts.StartLinks());
    program::Route& r = routes.All()[0];
    program::LocalOutput* out = outputs.Find("2468");
    ASSERT_NE(out, nullptr);

    // Each step's frame reaches the device before the next is made (the
    // link keeps only the newest); `slot2` is the second slot of the stream.
    auto reaches = [&](const std::function<bool(uint8_t slot2)>& wanted) {
        return WaitUntil([&] {
            for (Bytes& w : device.TakeWrites()) received.push_back(std::move(w));
            const Bytes frame = received.empty() ? Bytes() : FrameOf(received.back());
            return frame.size() > 2 && wanted(frame[2]);
        });
    };
    const Bytes packet = Packet(1, 10);
    router.OnSacn(packet.data(), packet.size());
    router.Flush();
    EXPECT_TRUE(reaches([](uint8_t v) { return v == 10; }));
    out->layer.Set(SlotMode::Park, SlotRange{2, 2}, 99);
    outputs.Renew("2468");
    EXPECT_TRUE(reaches([](uint8_t v) { return v == 99; }));
    // The source is lost: the parked slot goes on, and the link is not told
    // that nothing is left.
    router.Tick(program::NowMillis() + 10000);
    EXPECT_EQ(0u, r.sacn->Output().size) << "the source was not lost";
    received.clear();
    EXPECT_TRUE(reaches([](uint8_t v) { return v == 99; })) << "the parked slot stopped with the network";
    EXPECT_FALSE(out->gone) << "the link was told the sources are gone while a slot is held";
    // Released: the slot is the network's again.
    out->layer.ReleaseAll();
    outputs.Renew("2468");
    EXPECT_TRUE(reaches([](uint8_t v) { return v != 99; }));
    routes.StopLinks();
}

}  // namespace
