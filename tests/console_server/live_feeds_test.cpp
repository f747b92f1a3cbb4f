// The server's live handler over the console's core (ConsoleLiveFeeds): who
// is admitted, the hello, what each poll sends (events, at most one frame,
// the status once a second) and a closed session forgotten. A fake model and
// clock; no socket.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "console/fake_model.h"
#include "program/console_server/console_live_feeds.h"

namespace bridge {
namespace program {
namespace {

using nlohmann::json;

// Calls the live handler directly in the server's place, with session numbers the test picks:
// open, messages, polls, close. Types() reduces what comes out to the "type" of each message, in
// order, with "?" for one that has none. The fixture's model is shared by the API and the feeds,
// so a case changes the model and reads the effect from the next poll. A poll also moves its
// session's state on, so the order of the calls is part of what each case checks.
std::vector<std::string> Types(const std::vector<std::string>& messages)
{
    std::vector<std::string> types;
    for (const std::string& m : messages) {
        const json value = json::parse(m, nullptr, false);
        types.push_back(value.is_object() && value.contains("type") ? value["type"].get<std::string>() : "?");
    }
    return types;
}

class LiveFeedsTest : public ::testing::Test {
protected:
    // The clock is a lambda that reads now at each call, so time stands still until a test adds to
    // it.
    LiveFeedsTest() : api(model, console::ApiConfig{}), feeds(api, model, [this] { return now; }) {}

    static HttpRequest Upgrade(const std::string& origin)
    {
        HttpRequest r;
        r.method = "GET";
        r.target = "/api/live";
        r.host = "127.0.0.1:8080";
        r.origin = origin;
        r.peer = "127.0.0.1";
        return r;
    }
    std::vector<std::string> PollTypes(LiveSessionId session)
    {
        std::vector<std::string> out;
        feeds.Poll(session, &out);
        return Types(out);
    }

    // The order matters: members are built from the top down, api takes the model and feeds takes
    // both, and they are destroyed the other way round.
    console::testing::FakeModel model;
    console::Api api;
    std::chrono::steady_clock::time_point now{};
    ConsoleLiveFeeds feeds;
};

TEST_F(LiveFeedsTest, AnUpgradeIsAdmittedAsTheApiSays)
{
    HttpResponse refusal;
    EXPECT_FALSE(feeds.Admit(Upgrade("http://elsewhere.example"), &refusal));
    EXPECT_EQ(refusal.status, 403);
    EXPECT_FALSE(feeds.Admit(Upgrade(""), &refusal));
    EXPECT_TRUE(feeds.Admit(Upgrade("http://127.0.0.1:8080"), &refusal));
}

TEST_F(LiveFeedsTest, EachPollSendsEventsOneFrameAndTheStatusOnceASecond)
{
    std::vector<std::string> out;
    feeds.OnOpen(7, Upgrade("http://127.0.0.1:8080"), &out);
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(json::parse(out[0]), json::parse(R"({"type":"hello","can_control":true})"));

    // A new session has been told nothing yet, so its first poll sends the current state; the
    // second has no change to report.
    EXPECT_EQ(PollTypes(7), (std::vector<std::string>{"blackout", "status"}));
    EXPECT_EQ(PollTypes(7), std::vector<std::string>{}) << "nothing changed";

    out.clear();
    feeds.OnMessage(7, R"({"type":"subscribe","interfaces":["2468","1357"],"frames":["output"]})", &out);
    EXPECT_EQ(out, std::vector<std::string>{});
    model.Find("2468")->output = console::testing::FullFrame(10);
    model.Find("1357")->output = console::testing::FullFrame(20);
    // Both subscribed interfaces changed, which gives a "local" for each but one frame only. The
    // other frame waits for the next poll, and the one after that is empty.
    EXPECT_EQ(PollTypes(7), (std::vector<std::string>{"local", "local", "frame"}));
    EXPECT_EQ(PollTypes(7), (std::vector<std::string>{"frame"}));
    EXPECT_EQ(PollTypes(7), std::vector<std::string>{});

    // The clock has not moved since the first status, so 999 ms is just short of the second and
    // the 1 ms added below reaches exactly 1000, which is enough.
    now += std::chrono::milliseconds(999);
    EXPECT_EQ(PollTypes(7), std::vector<std::string>{});
    now += std::chrono::milliseconds(1);
    EXPECT_EQ(PollTypes(7), (std::vector<std::string>{"status"}));

    feeds.OnMessage(7, "not json", &out);
    EXPECT_EQ(Types(out), (std::vector<std::string>{"error"}));
}

TEST_F(LiveFeedsTest, SessionsAreApartAndAClosedOneIsForgotten)
{
    std::vector<std::string> out;
    feeds.OnOpen(1, Upgrade("http://127.0.0.1:8080"), &out);
    feeds.OnOpen(2, Upgrade("http://127.0.0.1:8080"), &out);
    EXPECT_EQ(feeds.Sessions(), 2u);
    EXPECT_EQ(PollTypes(1), (std::vector<std::string>{"blackout", "status"}));
    feeds.OnClose(1);
    EXPECT_EQ(feeds.Sessions(), 1u);
    // Polling a closed session is allowed and sends nothing; it must not bring the session back
    // with a fresh first state.
    EXPECT_EQ(PollTypes(1), std::vector<std::string>{});
    out.clear();
    feeds.OnMessage(1, R"({"type":"blackout","on":true})", &out);
    EXPECT_FALSE(model.blackout) << "a closed session changed the model";
    // Session 2 still gets its full first state, although session 1 polled the same model before:
    // what has been sent is remembered per session.
    EXPECT_EQ(PollTypes(2), (std::vector<std::string>{"blackout", "status"}));
}

}  // namespace
}  // namespace program
}  // namespace bridge
