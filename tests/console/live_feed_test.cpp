/*
 * Exercises the feed kept for one console client: a subscribe message picks interfaces and
 * directions, and a look at the model then gives JSON messages for what differs from what that
 * client was sent. A test changes the model's fields directly, takes frames or events, and
 * compares the parsed messages. The feed remembers what it sent, so the order of looks counts:
 * what one look sends is the base for the next. Commands go the other way through Receive, which
 * returns an empty string for a message it took and a JSON error for one it refused.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "console/http_types.h"
#include "console/live_feed.h"
#include "fake_model.h"

namespace bridge {
namespace console {
namespace {

using nlohmann::json;
using testing::FakeModel;
using testing::FullFrame;
using testing::MakeFrame;

// Parses with exceptions turned off, so text that is not JSON fails the test with the text shown
// instead of throwing.
json Parse(const std::string& text)
{
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

// Makes one look, which moves the feed's base forward: a second call without a change to the model
// gives nothing. The default limit is above the four frames (two interfaces, two directions) that
// a subscription here can name.
std::vector<json> Frames(LiveFeed& feed, const FakeModel& model, size_t limit = 100)
{
    std::vector<std::string> out;
    feed.TakeFrames(model, limit, &out);
    std::vector<json> parsed;
    for (const std::string& m : out) parsed.push_back(Parse(m));
    return parsed;
}

std::vector<json> Events(LiveFeed& feed, FakeModel& model)
{
    std::vector<std::string> out;
    feed.TakeEvents(model, &out);
    std::vector<json> parsed;
    for (const std::string& m : out) parsed.push_back(Parse(m));
    return parsed;
}

class LiveFeedTest : public ::testing::Test {
protected:
    // Sends a subscribe that must be taken. ASSERT_EQ returns from the function it stands in, so a
    // failure marks the test failed but ends only this helper.
    void Subscribe(const char* message) { ASSERT_EQ(feed.Receive(message, model), "") << message; }

    FakeModel model;
    // The first value gives the right to control; the second names the client in the log lines,
    // which are compared word for word.
    LiveFeed feed{true, "10.0.0.5"};
};

TEST_F(LiveFeedTest, HelloSaysWhetherTheClientMayControl)
{
    EXPECT_EQ(Parse(feed.Hello()), json::parse(R"({"type":"hello","can_control":true})"));
    EXPECT_EQ(Parse(LiveFeed(false, "x").Hello()), json::parse(R"({"type":"hello","can_control":false})"));
}

TEST_F(LiveFeedTest, AFrameIsSentWholeThenOnlyItsChangedSlotsAndNothingWhenUnchanged)
{
    // entries_[0] is interface 2468 and entries_[1] is 1357. In a frame, bytes[0] is the start
    // code and slot n is bytes[n].
    model.entries_[0].output = MakeFrame({10, 20, 30});
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":["output"]})");

    std::vector<json> sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], json::parse(R"({"type":"frame","interface":"2468","direction":"output","start_code":0,
                                       "size":3,"slots":[10,20,30]})"));

    EXPECT_TRUE(Frames(feed, model).empty()) << "an unchanged frame sends nothing";

    model.entries_[0].output = MakeFrame({10, 21, 31});
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    // Each change is a pair of slot and new value, slots counted from 1: slot 2 went from 20 to 21
    // and slot 3 from 30 to 31, while slot 1 stayed at 10.
    EXPECT_EQ(sent[0], json::parse(R"({"type":"frame","interface":"2468","direction":"output","start_code":0,
                                       "size":3,"changes":[[2,21],[3,31]]})"));

    // Several states between two looks: only the newest goes, against what
    // the client has; a slot changed and changed back is not sent.
    model.entries_[0].output = MakeFrame({11, 99, 31});
    model.entries_[0].output = MakeFrame({12, 21, 31});
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    // Slot 1 went 10, 11, 12 and slot 2 went 21, 99, 21 with no look between, so only slot 1
    // differs from what was sent.
    EXPECT_EQ(sent[0]["changes"], json::parse("[[1,12]]"));

    model.entries_[0].output = MakeFrame({12, 21, 31, 40});
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["slots"], json::parse("[12,21,31,40]")) << "a new size is sent whole";
    EXPECT_EQ(sent[0]["size"], 4);
    EXPECT_FALSE(sent[0].contains("changes"));

    // Only the start code changes. The message must still go, with an empty list of changes, or
    // the client would keep the old code.
    model.entries_[0].output.bytes[0] = 0x17;
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["start_code"], 0x17);
    EXPECT_EQ(sent[0]["changes"], json::array());
}

TEST_F(LiveFeedTest, AFullUniverseIsSentWithItsSize)
{
    model.entries_[0].output = FullFrame(1);
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":["output"]})");
    std::vector<json> sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["size"], 512);
    EXPECT_EQ(sent[0]["slots"].size(), 512u);
    // Slot 512 is the last byte of a full frame, so a comparison that stops one byte early would
    // miss this change.
    model.entries_[0].output.bytes[512] = 200;
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["changes"], json::parse("[[512,200]]"));
}

TEST_F(LiveFeedTest, AnInputNotYetReceivedIsSentWholeWhenItComes)
{
    model.entries_[0].output = MakeFrame({1});
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":["input","output"]})");
    std::vector<json> sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["direction"], "output");

    model.entries_[0].hasInput = true;
    model.entries_[0].input = MakeFrame({5, 6});
    // The output has not changed, so the input comes alone, and as slots, since there is no
    // earlier input to give changes against.
    sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0]["direction"], "input");
    EXPECT_EQ(sent[0]["slots"], json::parse("[5,6]"));
}

TEST_F(LiveFeedTest, WithALimitEverySubscribedFrameGetsItsTurn)
{
    model.entries_[0].output = MakeFrame({1});
    model.entries_[1].output = MakeFrame({2});
    model.entries_[0].hasInput = true;
    model.entries_[0].input = MakeFrame({3});
    // Four frames are subscribed to, but 1357 has no input, so three looks of one frame each send
    // all there is.
    Subscribe(R"({"type":"subscribe","interfaces":["2468","1357"],"frames":["output","input"]})");

    std::vector<std::string> order;
    for (int look = 0; look < 3; ++look) {
        const std::vector<json> sent = Frames(feed, model, 1);
        ASSERT_EQ(sent.size(), 1u) << "look " << look;
        order.push_back(sent[0]["interface"].get<std::string>() + " " + sent[0]["direction"].get<std::string>());
    }
    // The turns follow the subscribe: interfaces in their order, and directions within each
    // interface.
    EXPECT_EQ(order, (std::vector<std::string>{"2468 output", "2468 input", "1357 output"}));
    EXPECT_TRUE(Frames(feed, model, 1).empty());

    // The first frame changing all the time does not starve the others.
    model.entries_[0].output.bytes[1] = 10;
    model.entries_[1].output.bytes[1] = 20;
    std::vector<json> sent = Frames(feed, model, 1);
    ASSERT_EQ(sent.size(), 1u);
    // If 2468 went first, it has now changed again and must still wait for 1357. The test fixes
    // only that the two looks give different interfaces, not which one leads.
    model.entries_[0].output.bytes[1] = 11;
    const std::vector<json> next = Frames(feed, model, 1);
    ASSERT_EQ(next.size(), 1u);
    EXPECT_NE(sent[0]["interface"], next[0]["interface"]);
}

TEST_F(LiveFeedTest, ASubscribeReplacesTheLastAndStartsItsFramesWhole)
{
    model.entries_[0].output = MakeFrame({1, 2});
    model.entries_[1].output = MakeFrame({3});
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":["output"]})");
    ASSERT_EQ(Frames(feed, model).size(), 1u);

    Subscribe(R"({"type":"subscribe","interfaces":["1357","2468","1357"],"frames":["output","output"]})");
    const std::vector<json> sent = Frames(feed, model);
    ASSERT_EQ(sent.size(), 2u) << "each interface once";
    EXPECT_EQ(sent[0]["interface"], "1357");
    // 2468 was sent before and has not changed, yet it comes with all its slots, because a new
    // subscribe drops the base.
    EXPECT_EQ(sent[1]["slots"], json::parse("[1,2]"));

    Subscribe(R"({"type":"subscribe","interfaces":[],"frames":[]})");
    model.entries_[0].output.bytes[1] = 9;
    EXPECT_TRUE(Frames(feed, model).empty());
}

TEST_F(LiveFeedTest, EventsTellTheBlackoutAndTheLayersOfSubscribedInterfaces)
{
    // The blackout needs no subscription, and the first look tells it even when it is off, so the
    // client starts from a known state.
    std::vector<json> events = Events(feed, model);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json::parse(R"({"type":"blackout","on":false})")) << "the state, at first";
    EXPECT_TRUE(Events(feed, model).empty());

    // Layers follow the interfaces list alone, so they come even with an empty frames list. The
    // layer is told once as it stands, and the blackout, already told, is not repeated.
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":[]})");
    events = Events(feed, model);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json::parse(R"({"type":"local","interface":"2468","layer":{"blackout":false,"slots":[]}})"));

    model.entries_[1].layer.Set(SlotMode::Park, {1, 1}, 1);
    EXPECT_TRUE(Events(feed, model).empty()) << "a layer not subscribed to";

    model.entries_[0].layer.Set(SlotMode::Htp, {4, 4}, 44);
    events = Events(feed, model);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0]["layer"], json::parse(R"({"blackout":false,"slots":[{"slot":4,"mode":"htp","value":44}]})"));
    EXPECT_TRUE(Events(feed, model).empty());

    model.blackout = true;
    events = Events(feed, model);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], json::parse(R"({"type":"blackout","on":true})"));
}

TEST_F(LiveFeedTest, SetReleaseAndBlackoutChangeTheModelAndAreLogged)
{
    EXPECT_EQ(feed.Receive(R"({"type":"set","interface":"2468","mode":"park","slots":{"5":200,"7-8":1}})", model), "");
    EXPECT_EQ(model.entries_[0].layer.Mode(5), SlotMode::Park);
    EXPECT_EQ(model.entries_[0].layer.Value(5), 200);
    EXPECT_EQ(model.entries_[0].layer.Held(), 3);
    EXPECT_EQ(model.log.back(), "console: 10.0.0.5 parks slots 5=200, 7-8=1 of 2468");

    EXPECT_EQ(feed.Receive(R"({"type":"release","interface":"2468","slots":["7-8"]})", model), "");
    EXPECT_EQ(model.entries_[0].layer.Held(), 1);
    // Without a slots field a release frees the whole interface, here the slot 5 that the release
    // of 7-8 left held.
    EXPECT_EQ(feed.Receive(R"({"type":"release","interface":"2468"})", model), "");
    EXPECT_EQ(model.entries_[0].layer.Held(), 0);
    EXPECT_EQ(model.log.back(), "console: 10.0.0.5 releases every slot of 2468");
    EXPECT_EQ(model.layersChanged.size(), 3u);

    EXPECT_EQ(feed.Receive(R"({"type":"blackout","on":true})", model), "");
    EXPECT_TRUE(model.blackout);
    EXPECT_EQ(model.log.back(), "console: 10.0.0.5 turns the blackout on");
}

TEST_F(LiveFeedTest, ARefusedMessageIsAnsweredAndChangesNothing)
{
    model.entries_[0].output = MakeFrame({1});
    // A held slot as a witness: a refused message that set or released anything would change the
    // count or the value.
    model.entries_[0].layer.Set(SlotMode::Park, {3, 3}, 33);
    Subscribe(R"({"type":"subscribe","interfaces":["2468"],"frames":["output"]})");
    // Each error is a part of the answer's text. The rows with slots 5 and 6 put a good slot
    // before a bad one, and the release of 3 and 513 names the held slot first, so acting before
    // the whole message is checked would show in Held.
    const struct {
        const char* message;
        const char* error;
    } cases[] = {
        {"{", "not JSON"},
        {"[1]", "must be a JSON object"},
        {R"({"interfaces":["2468"]})", "missing field \"type\""},
        {R"({"type":7})", "missing field \"type\""},
        {R"({"type":"dance"})", "unknown message type"},
        {R"({"type":"subscribe","frames":["output"]})", "missing field \"interfaces\""},
        {R"({"type":"subscribe","interfaces":"2468","frames":["output"]})", "must be an array"},
        {R"({"type":"subscribe","interfaces":[2468],"frames":["output"]})", "must be an array"},
        {R"({"type":"subscribe","interfaces":["9999"],"frames":["output"]})", "no interface 9999"},
        {R"({"type":"subscribe","interfaces":["2468"]})", "missing field \"frames\""},
        {R"({"type":"subscribe","interfaces":["2468"],"frames":["dmx"]})", "frames must be"},
        {R"({"type":"set","mode":"park","slots":{"5":1}})", "missing field \"interface\""},
        {R"({"type":"set","interface":2468,"mode":"park","slots":{"5":1}})", "missing field \"interface\""},
        {R"({"type":"set","interface":"9999","mode":"park","slots":{"5":1}})", "no interface 9999"},
        {R"({"type":"set","interface":"2468","mode":"fade","slots":{"5":1}})", "mode must be"},
        {R"({"type":"set","interface":"2468","slots":{"5":1}})", "missing field \"mode\""},
        {R"({"type":"set","interface":"2468","mode":"park"})", "missing field \"slots\""},
        {R"({"type":"set","interface":"2468","mode":"park","slots":{"5":1,"0":1}})", "slot \"0\""},
        {R"({"type":"set","interface":"2468","mode":"park","slots":{"5":1,"6":256}})", "integer 0-255"},
        {R"({"type":"set","interface":"2468","mode":"park","slots":{"5":1,"6":1.5}})", "integer 0-255"},
        {R"({"type":"set","interface":"2468","mode":"park","slots":{"5":1,"6":"1"}})", "integer 0-255"},
        {R"({"type":"set","interface":"2468","mode":"park","slots":{"5-3":1}})", "slot \"5-3\""},
        {R"({"type":"release","interface":"2468","slots":["3","513"]})", "slot \"513\""},
        {R"({"type":"release","interface":"2468","slots":"3"})", "must be an array"},
        {R"({"type":"release","interface":"9999"})", "no interface 9999"},
        {R"({"type":"blackout","on":"yes"})", "must be true or false"},
        {R"({"type":"blackout"})", "missing field \"on\""},
    };
    for (const auto& c : cases) {
        const json answer = Parse(feed.Receive(c.message, model));
        EXPECT_EQ(answer["type"], "error") << c.message;
        ASSERT_TRUE(answer["error"].is_string()) << c.message;
        EXPECT_NE(answer["error"].get<std::string>().find(c.error), std::string::npos)
            << c.message << ": " << answer["error"];
        EXPECT_EQ(model.entries_[0].layer.Held(), 1) << c.message;
        EXPECT_EQ(model.entries_[0].layer.Value(3), 33) << c.message;
        EXPECT_FALSE(model.blackout) << c.message;
        EXPECT_TRUE(model.log.empty()) << c.message;
    }
    // The output was not looked at until now, so it is still due. A refused subscribe must not
    // have replaced or emptied the list.
    EXPECT_EQ(Frames(feed, model).size(), 1u) << "the subscription before the refused ones stands";

    // The padding alone is kMaxBodyBytes long, so the whole message is over that length although
    // it is well-formed JSON asking for a blackout. It must be refused and the blackout stay off.
    const std::string huge = R"({"type":"blackout","on":true,"pad":")" + std::string(kMaxBodyBytes, 'x') + "\"}";
    EXPECT_EQ(Parse(feed.Receive(huge, model))["type"], "error");
    EXPECT_FALSE(model.blackout);
}

TEST_F(LiveFeedTest, AViewOnlyClientMayWatchButNotChange)
{
    LiveFeed viewer(false, "10.0.0.6");
    EXPECT_EQ(viewer.Receive(R"({"type":"subscribe","interfaces":["2468"],"frames":["output"]})", model), "");
    const char* changes[] = {
        R"({"type":"set","interface":"2468","mode":"park","slots":{"5":200}})",
        R"({"type":"release","interface":"2468"})",
        R"({"type":"blackout","on":true})",
    };
    // Slot 1 is held beforehand so that a release let through would show as a count of 0, and a
    // set as 2.
    model.entries_[0].layer.Set(SlotMode::Park, {1, 1}, 1);
    for (const char* message : changes) {
        const json answer = Parse(viewer.Receive(message, model));
        EXPECT_EQ(answer, json::parse(R"({"type":"error","error":"this token may view only"})")) << message;
    }
    EXPECT_EQ(model.entries_[0].layer.Held(), 1);
    EXPECT_FALSE(model.blackout);
    EXPECT_TRUE(model.log.empty());
}

TEST_F(LiveFeedTest, TheStatusMessageCarriesTheModelsRecord)
{
    EXPECT_EQ(Parse(LiveFeed::StatusMessage(model)),
              json::parse(R"({"type":"status","status":{"uptime_ms":5,"universes":[]}})"));
    // Status text that does not parse becomes an empty object, so the message around it is still
    // valid JSON.
    model.status = "not a record";
    EXPECT_EQ(Parse(LiveFeed::StatusMessage(model)), json::parse(R"({"type":"status","status":{}})"));
}

}  // namespace
}  // namespace console
}  // namespace bridge
