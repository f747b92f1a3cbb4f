// The loss behaviours in the running bridge's parts (routes, router, the loss
// ticker on an event loop), at the simulated interface: the frames it is
// written when a universe's only source ends and when a source comes back,
// with the interface taking a frame every 20 ms (so the fades are paced by
// it). The values of each fade are checked against the linear fade from the
// time the frame was written: a frame is made before it is seen, never
// after, so each value lies between the fade's at its sight and its a
// generous while before.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <atomic>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "bridge/packet_builder.h"
#include "common/wait.h"
#include "program/interface_link.h"
#include "program/loss_ticker.h"
#include "sim_bridge_fixture.h"

namespace {

namespace program = bridge::program;
namespace output = bridge::output;
using bridge::Millis;
using bridgetest::Bytes;

const char* const kPath = "\\\\?\\sim#lossoutput#usb#0";
constexpr uint8_t kNetwork = 200;  // every slot's level before the loss
constexpr uint8_t kBack = 100;     // and once a source is back
// How long before its sight a frame may have been made, at most: loose, so
// that a loaded machine does not fail the test; the lower bounds are exact.
constexpr Millis kSlack = 300;

Bytes Packet(uint8_t sequence, uint8_t level, bool terminated)
{
    bridgetest::SacnData d;
    d.universe = 7;
    d.sequence = sequence;
    d.options = terminated ? 0x40 : 0;  // Stream_Terminated
    d.slots = Bytes(512, level);
    return bridgetest::SacnDataPacket(d);
}

// The frame a packet stream carries: each 64-byte packet's header byte and
// each group's flag byte left out.
Bytes FrameOf(const Bytes& stream)
{
    Bytes frame;
    for (size_t at = 0; at < stream.size(); ++at) {
        const size_t inPacket = at % 64;
        if (inPacket == 0 || (inPacket - 1) % 9 == 0) continue;
        frame.push_back(stream[at]);
    }
    return frame;
}

struct Seen {
    Millis at;
    int level;  // every slot's; -1 when the slots differ
    size_t size;
};

int Uniform(const Bytes& frame)
{
    if (frame.size() < 2) return -1;
    for (size_t i = 2; i < frame.size(); ++i) {
        if (frame[i] != frame[1]) return -1;
    }
    return frame[1];
}

// The linear fade's level at `t` (Crossfade's rounding).
int FadeAt(int from, int to, Millis start, Millis duration, Millis t)
{
    if (t < start) return from;
    if (duration == 0) return to;
    const Millis elapsed = t - start > duration ? duration : t - start;
    return static_cast<int>((from * (duration - elapsed) + to * elapsed + duration / 2) / duration);
}

struct Case {
    const char* name;
    output::LossKind kind;
    uint8_t look;  // the scene's level (zero: 0)
    Millis after, fadeIn, fadeOut;
};

class LossOutputTest : public bridgetest::SimInterfaceTest<::testing::TestWithParam<Case>> {
protected:
    LossOutputTest() : SimInterfaceTest(kPath, sim::Completion::Thread, 20) {}

    // Runs `action` on the loop's thread and returns the time it ran at.
    Millis OnLoop(boost::asio::io_context& io, const std::function<void()>& action)
    {
        std::promise<Millis> done;
        boost::asio::post(io, [&] {
            const Millis at = program::NowMillis();
            action();
            done.set_value(at);
        });
        return done.get_future().get();
    }

    // Collects what the device is written until `until` holds of the last
    // frame seen, or 5 s.
    template <typename Until>
    void Watch(std::vector<Seen>* seen, Until until)
    {
        const Millis end = program::NowMillis() + 5000;
        while (program::NowMillis() < end) {
            for (const Bytes& w : device.TakeWrites()) {
                const Bytes frame = FrameOf(w);
                seen->push_back({program::NowMillis(), Uniform(frame), frame.size()});
            }
            if (!seen->empty() && until(seen->back())) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
};

TEST_P(LossOutputTest, TheInterfaceIsWrittenTheFadesOfTheLossAndTheReturn)
{
    const Case c = GetParam();
    program::BridgeConfig config;
    program::Mapping m;
    m.universe = 7;
    m.interfaceId = "2468";
    m.loss.hasKind = true;
    m.loss.kind = c.kind;
    m.loss.look = "look";
    m.loss.hasAfter = true;
    m.loss.after = c.after;
    m.loss.fadeIn = c.fadeIn;
    m.loss.fadeOut = c.fadeOut;
    m.loss.scene.size = 513;
    std::memset(m.loss.scene.bytes + 1, c.look, 512);
    config.mappings.push_back(m);

    boost::asio::io_context io;
    auto work = boost::asio::make_work_guard(io);
    bridgetest::BridgeParts parts(config);
    program::Routes& routes = parts.routes;
    program::Router& router = parts.router;
    program::LossTicker ticker(io, router, routes.All().size());
    router.HandLossWakesTo([&](size_t index, Millis at) { ticker.Wake(index, at); });
    routes.HandReadyTo(
        [&](const std::vector<size_t>* feeds) { boost::asio::post(io, [&router, feeds] { router.Ready(*feeds); }); });
    std::thread loop([&] { io.run(); });
    ASSERT_TRUE(parts.StartLinks());
    program::Route& r = routes.All()[0];

    auto receive = [&](const Bytes& b) { return OnLoop(io, [&] { router.OnSacn(b.data(), b.size()); }); };
    std::vector<Seen> before, loss, back;
    receive(Packet(1, kNetwork, false));
    Watch(&before, [](const Seen& s) { return s.level == kNetwork; });
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(kNetwork, before.back().level);

    const Millis gone = receive(Packet(2, kNetwork, true));
    Watch(&loss, [&](const Seen& s) { return s.level == c.look; });
    ASSERT_FALSE(loss.empty());
    EXPECT_EQ(c.look, loss.back().level) << "the loss look is reached";
    // Still: nothing more is made but the refresh once a second.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    const size_t stillFrames = device.TakeWrites().size();
    EXPECT_LE(stillFrames, 1u) << "no frames are made while nothing moves";

    const Millis start = gone + c.after;
    int last = kNetwork;
    size_t between = 0;
    for (const Seen& s : loss) {
        SCOPED_TRACE(std::to_string(s.at - gone) + " ms after the loss, level " + std::to_string(s.level));
        ASSERT_NE(-1, s.level) << "every slot fades alike";
        EXPECT_EQ(513u, s.size);
        if (s.at < start) {
            EXPECT_EQ(kNetwork, s.level) << "held through the wait";
        }
        EXPECT_LE(s.level, last) << "the fade moves one way";
        EXPECT_GE(s.level, FadeAt(kNetwork, c.look, start, c.fadeIn, s.at));
        EXPECT_LE(s.level, FadeAt(kNetwork, c.look, start, c.fadeIn, s.at > kSlack ? s.at - kSlack : 0));
        if (s.level != kNetwork && s.level != c.look) ++between;
        last = s.level;
    }
    EXPECT_GE(between, c.fadeIn / 100) << "the fade in goes through the levels between";

    const Millis returned = receive(Packet(3, kBack, false));
    Watch(&back, [](const Seen& s) { return s.level == kBack; });
    ASSERT_FALSE(back.empty());
    EXPECT_EQ(kBack, back.back().level) << "the network's frame in the end";
    last = c.look;
    between = 0;
    for (const Seen& s : back) {
        SCOPED_TRACE(std::to_string(s.at - returned) + " ms after the return, level " + std::to_string(s.level));
        ASSERT_NE(-1, s.level);
        EXPECT_GE(s.level, last) << "the fade back moves one way";
        EXPECT_LE(s.level, FadeAt(c.look, kBack, returned, c.fadeOut, s.at));
        EXPECT_GE(s.level, FadeAt(c.look, kBack, returned, c.fadeOut, s.at > kSlack ? s.at - kSlack : 0));
        if (s.level != c.look && s.level != kBack) ++between;
        last = s.level;
    }
    EXPECT_GE(between, c.fadeOut / 100) << "the fade back goes through the levels between";
    // The fade back ends, and nothing more is made again.
    std::this_thread::sleep_for(std::chrono::milliseconds(400));
    EXPECT_LE(device.TakeWrites().size(), 1u) << "no frames are made once the network is back in full";
    output::LossState state = output::LossState::Waiting;
    OnLoop(io, [&] { state = r.loss.behaviour.State(); });
    EXPECT_EQ(output::LossState::Network, state);

    routes.StopLinks();
    OnLoop(io, [&] { ticker.Stop(); });
    work.reset();
    io.stop();
    loop.join();
}

INSTANTIATE_TEST_SUITE_P(Kinds, LossOutputTest,
                         ::testing::Values(Case{"ZeroAfterAWaitCut", output::LossKind::Zero, 0, 300, 0, 0},
                                           Case{"ZeroAfterAWaitFaded", output::LossKind::Zero, 0, 300, 400, 300},
                                           Case{"SceneAfterAWaitFaded", output::LossKind::Scene, 50, 200, 500, 400},
                                           Case{"SceneAtOnceFaded", output::LossKind::Scene, 50, 0, 300, 0}),
                         [](const ::testing::TestParamInfo<Case>& param) { return std::string(param.param.name); });

}  // namespace
