// What starts a show and what a route's loss show gives, on a fake clock:
// a trigger slot's rise (once per rise, a held level or a stop between
// starting nothing more), and a loss show looped frame by frame under the
// loss behaviour's fade.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "../show_helpers.h"
#include "program/route_loss.h"
#include "program/show_triggers.h"

using namespace bridge;
using namespace bridge::program;

namespace {

// Drives ShowTriggers with hand-made sACN and Art-Net packets, and LossShow both alone and through
// RouteLoss, with every time passed as an argument so that no test waits. On the loss side
// TakeMerge hands in the merged network look, an empty Frame meaning there is none, and
// MakeLossFrame then works out loss.frame for a given moment. Times never go back within a test,
// since the results depend on the calls before.
struct Sender {
    uint16_t universe;
    uint8_t sequence = 0;

    // The packet points into slots without owning them, so the vector has to outlive it. A
    // temporary such as {0, 255} lasts until the call taking the packet has returned.
    sacn::DataPacket Packet(const std::vector<uint8_t>& slots)
    {
        sacn::DataPacket p;
        // One CID for every packet, with a sequence rising by one, makes them a single source's
        // stream.
        std::memset(p.cid.bytes, 7, sizeof p.cid.bytes);
        p.priority = 100;
        p.sequence = ++sequence;
        p.universe = universe;
        p.slots = slots.data();
        p.slotCount = static_cast<uint16_t>(slots.size());
        return p;
    }
};

BridgeConfig TriggeredShows()
{
    BridgeConfig config;
    ShowSetting a;
    a.name = "a";
    a.trigger.enabled = true;
    a.trigger.universe = 20;
    a.trigger.slot = 2;
    a.trigger.level = 128;
    // The copy carries enabled over, so b has a trigger too; the other trigger fields are set
    // anew.
    ShowSetting b = a;
    b.name = "b";
    b.trigger.protocol = Protocol::Artnet;
    b.trigger.universe = 5;
    b.trigger.slot = 1;
    b.trigger.level = 1;
    ShowSetting plain;
    plain.name = "plain";
    config.shows = {a, b, plain};
    return config;
}

TEST(ShowTriggers, ASlotRisingToItsLevelStartsTheShowOncePerRise)
{
    const BridgeConfig config = TriggeredShows();
    std::vector<std::string> started;
    ShowTriggers triggers(config, [&](const std::string& show) { started.push_back(show); });
    ASSERT_TRUE(triggers.Any());
    EXPECT_EQ(std::vector<uint16_t>{20}, triggers.SacnUniverses());
    EXPECT_TRUE(triggers.HasArtnet());
    EXPECT_TRUE(triggers.WatchesSacn(20));
    EXPECT_FALSE(triggers.WatchesSacn(5));
    EXPECT_TRUE(triggers.WatchesArtnet(5));

    Sender s{20};
    // startsAfter is the running total. The show watches slot 2, the second value, so the 255 in
    // slot 1 of the first row starts nothing, and 127 is one short of 128.
    const struct {
        Millis at;
        std::vector<uint8_t> slots;
        size_t startsAfter;
        const char* what;
    } steps[] = {
        {0, {255, 127}, 0, "below the level"},
        {30, {0, 128}, 1, "the rise to the level starts it"},
        {60, {0, 255}, 1, "held up: nothing more"},
        {90, {0, 200}, 1, "still up"},
        {120, {0, 0}, 1, "down"},
        {150, {0, 130}, 2, "up again: started again"},
        {180, {0}, 2, "a frame without the slot counts as 0"},
        {210, {0, 128}, 3, "and rises again"},
    };
    for (const auto& step : steps) {
        triggers.OnSacnData(s.Packet(step.slots), step.at);
        EXPECT_EQ(step.startsAfter, started.size()) << step.what;
    }
    // The sender lost (2.5 s of silence) counts as level 0: its return rises.
    triggers.Tick(3000);
    // The last packet came at 210, 2790 ms before the tick, with the slot at 128. Without the
    // loss, 255 would be a held level and the count would stay at 3.
    triggers.OnSacnData(s.Packet({0, 255}), 3010);
    EXPECT_EQ(4u, started.size()) << "a sender lost while up, back up";
    for (const std::string& name : started) EXPECT_EQ("a", name);

    const std::vector<uint8_t> data = {1, 0};
    artnet::DmxPacket dmx;
    dmx.portAddress = 5;
    dmx.data = data.data();
    dmx.length = 2;
    // No frame has come for this universe before, so a first frame already at the level counts as
    // a rise.
    triggers.OnArtDmx(0x7f000001, dmx, 3020);
    ASSERT_EQ(5u, started.size());
    EXPECT_EQ("b", started.back()) << "an Art-Net trigger at level 1";
}

// One universe: frames at 0 (slot 1 = 10), 100 (20) and 200 (30); it ends at 300.
std::vector<uint8_t> Steps()
{
    return showtest::WriteShow(
        showtest::SacnUniverses(1),
        {{0, 0, showtest::Levels(2, 10)}, {100, 0, showtest::Levels(2, 20)}, {200, 0, showtest::Levels(2, 30)}}, true,
        300);
}

TEST(LossShow, PlaysLoopedFromItsStartAtEachLossAndNothingWhenNotWanted)
{
    const std::vector<uint8_t> bytes = Steps();
    LossShow show;
    ASSERT_TRUE(show.Open(bytes.data(), bytes.size(), 0));
    EXPECT_EQ(nullptr, show.FrameAt(false, 1000));
    // The place in the show is (at - 1000) modulo 300: 1099 gives 99, still the first frame, 1300
    // gives 0 again, and 1850 gives 250, the third frame.
    const struct {
        Millis at;
        uint8_t level;
    } looks[] = {{1000, 10}, {1099, 10}, {1100, 20}, {1250, 30}, {1300, 10}, {1420, 20}, {1850, 30}};
    for (const auto& look : looks) {
        const Frame* f = show.FrameAt(true, look.at);
        ASSERT_NE(nullptr, f);
        EXPECT_EQ(look.level, f->bytes[1]) << "at " << look.at << " ms: the show began at 1000 and loops every 300";
    }
    EXPECT_EQ(nullptr, show.FrameAt(false, 2000)) << "the network is back";
    // Counted on from 1000, this would be 4000 modulo 300 = 100 ms in and give 20. The 10 shows
    // that the call with false dropped the old start.
    const Frame* again = show.FrameAt(true, 5000);
    ASSERT_NE(nullptr, again);
    EXPECT_EQ(10, again->bytes[1]) << "the next loss plays it from its start";
    EXPECT_FALSE(show.Open(bytes.data(), bytes.size(), 1)) << "a universe the show does not hold";
}

TEST(LossShow, BeforeItsFirstFrameTheShowsFirstLookStandsInForIt)
{
    // Nothing until 400 ms in (a recording begun before its sender), then 50, then 60.
    const std::vector<uint8_t> bytes = showtest::WriteShow(
        showtest::SacnUniverses(2),
        {{0, 1, showtest::Levels(2, 9)}, {400, 0, showtest::Levels(2, 50)}, {500, 0, showtest::Levels(2, 60)}}, true,
        600);
    LossShow show;
    ASSERT_TRUE(show.Open(bytes.data(), bytes.size(), 0));
    RouteLoss loss;
    output::LossConfig config;
    config.kind = output::LossKind::Show;
    config.after = 0;
    config.fadeIn = 200;
    loss.behaviour = output::LossBehaviour(config);
    loss.show = &show;
    TakeMerge(loss, showtest::Levels(2, 250), 0);
    MakeLossFrame(loss, 0);
    TakeMerge(loss, Frame(), 1000);
    // The 200 ms fade aims at 50 although that frame is due only at 1400; half way is (250 + 50) /
    // 2 = 150. At 1500 the show is 500 ms in and gives 60. The 9 belongs to the other universe and
    // must not appear.
    const struct {
        Millis at;
        int level;
    } frames[] = {{1000, 250}, {1100, 150}, {1200, 50}, {1450, 50}, {1500, 60}};
    for (const auto& f : frames) {
        MakeLossFrame(loss, f.at);
        EXPECT_NEAR(f.level, loss.frame.bytes[1], 1) << "at " << f.at << ": a fade to the show's first look (50)";
    }
}

TEST(LossShow, TheLossBehaviourFadesIntoTheShowAndBackToTheNetwork)
{
    const std::vector<uint8_t> bytes = Steps();
    LossShow show;
    ASSERT_TRUE(show.Open(bytes.data(), bytes.size(), 0));
    RouteLoss loss;
    output::LossConfig config;
    config.kind = output::LossKind::Show;
    config.after = 100;
    config.fadeIn = 100;
    config.fadeOut = 100;
    loss.behaviour = output::LossBehaviour(config);
    loss.show = &show;
    const Frame network = showtest::Levels(2, 200);
    TakeMerge(loss, network, 0);
    ASSERT_TRUE(MakeLossFrame(loss, 0));
    EXPECT_EQ(200, loss.frame.bytes[1]);
    TakeMerge(loss, Frame(), 1000);  // the sources are gone
    // The wait ends at 1100 and the fade at 1200. The levels fit a show counted from the 1150
    // call: 1200 is 50 ms in, 1290 is 140, 1390 is 240, and 1490 is 340, so 40 ms into the second
    // round. Counted from 1100, the row at 1200 would already give 20.
    const struct {
        Millis at;
        int level;
        const char* what;
    } frames[] = {
        {1050, 200, "waiting: the last look held"},
        {1100, 200, "the fade in begins from it"},
        {1150, 105, "half way to the show's first frame (10)"},
        {1200, 10, "the show"},
        {1290, 20, "the show's second frame, 100 ms after its first"},
        {1390, 30, "its third"},
        {1490, 10, "looped"},
    };
    for (const auto& f : frames) {
        MakeLossFrame(loss, f.at);
        EXPECT_NEAR(f.level, loss.frame.bytes[1], 1) << f.what << " at " << f.at;
    }
    TakeMerge(loss, network, 1500);
    MakeLossFrame(loss, 1550);
    EXPECT_NEAR(105, loss.frame.bytes[1], 1) << "half way back from the show (10) to the network (200)";
    MakeLossFrame(loss, 1600);
    EXPECT_EQ(200, loss.frame.bytes[1]);
    // The 100 ms fade out that began at 1500 is over here, so the behaviour no longer asks for the
    // show.
    EXPECT_EQ(nullptr, show.FrameAt(loss.behaviour.WantsShow(), 1600)) << "no show wanted under the network";
}

}  // namespace
