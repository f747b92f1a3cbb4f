// The console's live feed (/api/live) over real sockets: admission, pushes
// only when the handler has something, messages handed on, the clients that
// flood or do not read closed (told why) while the others go on, and the
// server's stop.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "console_server/server_fixture.h"

namespace console_test {
namespace {

class LiveTest : public ServerTest {
protected:
    void SetUp() override { StartServer(ConsoleServerOptions()); }

    // Whether the opening reads the handler's hello, or leaves it for the
    // case to read later.
    enum class Hello { Read, Unread };

    // A live session's opening as the client sees it: the upgrade through,
    // the session the n-th the handler opened (*session) and, unless left
    // unread, its hello.
    void Open(LiveClient& client, size_t n, LiveSessionId* session, Hello hello = Hello::Read)
    {
        ASSERT_FALSE(client.error) << client.error.message();
        *session = live_.Opened(n);
        if (hello == Hello::Read) {
            EXPECT_EQ(client.Read(), "hello");
        }
    }
};

TEST_F(LiveTest, AnUpgradeTheHandlerRefusesIsAnsweredWithItsRefusal)
{
    LiveClient foreign(port_, "http://foreign");
    EXPECT_TRUE(foreign.error) << "the upgrade went through";
    EXPECT_EQ(foreign.response.result_int(), 403u);
    EXPECT_EQ(live_.OpenCount(), 0u);
    EXPECT_EQ(live_.Polls(), 0u);
}

TEST_F(LiveTest, PushesGoOutOnlyWhenTheHandlerHasSomething)
{
    EXPECT_EQ(live_.Polls(), 0u) << "polled with no session open";
    LiveClient client(port_);
    LiveSessionId session = 0;
    ASSERT_NO_FATAL_FAILURE(Open(client, 0, &session));
    EXPECT_EQ(client.response[beast::http::field::server], "vexa");
    // Many polls with nothing to send: the next message read is the one set.
    live_.WaitForPolls(10);
    live_.SendAtNextPoll(session, "first");
    EXPECT_EQ(client.Read(), "first");
    live_.WaitForPolls(10);
    live_.SendAtNextPoll(session, "second");
    live_.SendAtNextPoll(session, "third");
    EXPECT_EQ(client.Read(), "second");
    EXPECT_EQ(client.Read(), "third");
    ASSERT_TRUE(client.Write("echo:answer"));
    EXPECT_EQ(client.Read(), "answer");

    client.ws.close(beast::websocket::close_code::normal, client.error);
    live_.WaitClosed(session);
    // No session open: nothing is polled any more.
    const unsigned polls = live_.Polls();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(live_.Polls(), polls);
    EXPECT_FALSE(live_.ClosedTwice());
}

TEST_F(LiveTest, AFloodingClientIsClosedAndAnotherSessionGoesOn)
{
    LiveClient calm(port_);
    LiveSessionId calmSession = 0;
    ASSERT_NO_FATAL_FAILURE(Open(calm, 0, &calmSession));

    LiveClient flood(port_);
    LiveSessionId floodSession = 0;
    ASSERT_NO_FATAL_FAILURE(Open(flood, 1, &floodSession, Hello::Unread));
    for (int i = 0; i < 20000 && flood.Write("x"); ++i) {
    }
    live_.WaitClosed(floodSession);
    // Told why before the connection goes.
    EXPECT_EQ(flood.Read(), "hello");
    EXPECT_EQ(flood.Read().rfind("<error", 0), 0u);
    EXPECT_EQ(flood.ws.reason().code, beast::websocket::close_code::policy_error);

    live_.SendAtNextPoll(calmSession, "still here");
    EXPECT_EQ(calm.Read(), "still here");
}

TEST_F(LiveTest, AClientThatDoesNotReadIsClosedOnceItsQueueIsFull)
{
    LiveClient calm(port_);
    LiveSessionId calmSession = 0;
    ASSERT_NO_FATAL_FAILURE(Open(calm, 0, &calmSession));

    // Each "big" is answered 64 KiB, which this client never reads: once the
    // sockets' buffers are full the answers queue up past their bound.
    LiveClient deaf(port_);
    LiveSessionId deafSession = 0;
    ASSERT_NO_FATAL_FAILURE(Open(deaf, 1, &deafSession, Hello::Unread));
    for (int i = 0; i < 500 && deaf.Write("big"); ++i) {
    }
    live_.WaitClosed(deafSession);
    // Once it reads what is on its way, it is told why.
    while (deaf.Read().rfind("<error", 0) != 0) {
    }
    EXPECT_EQ(deaf.ws.reason().code, beast::websocket::close_code::too_big);

    live_.SendAtNextPoll(calmSession, "still here");
    EXPECT_EQ(calm.Read(), "still here");
}

// The stop closes the listener, an idle HTTP connection and a live session,
// and leaves nothing on the loop: its thread's run() returns by itself.
TEST_F(LiveTest, TheStopClosesEverythingAndLeavesTheLoopWithNothingToRun)
{
    const int http = Connect();
    ASSERT_TRUE(SendAll(http, Get("/api/status")));
    ASSERT_EQ(ReadResponse(http).status, 200);
    LiveClient client(port_);
    LiveSessionId session = 0;
    ASSERT_NO_FATAL_FAILURE(Open(client, 0, &session));

    StopServer();
    live_.WaitClosed(session);
    EXPECT_EQ(live_.OpenCount(), 0u);
    EXPECT_TRUE(ClosedByPeer(http));
    close(http);
    EXPECT_EQ(client.Read().rfind("<error", 0), 0u);
    EXPECT_EQ(client.ws.reason().code, beast::websocket::close_code::going_away);
    EXPECT_LT(Connect(), 0) << "still listening";
}

// As the bridge ends: its loop stopped with sessions open, then the server
// destroyed, then the loop; the sessions' handlers still on the loop are
// destroyed with it and find nothing of the server gone.
TEST_F(LiveTest, TheLoopStoppedUnderOpenSessionsThenTheServerDestroyedClosesThem)
{
    const int http = Connect();
    ASSERT_TRUE(SendAll(http, Get("/api/status")));
    ASSERT_EQ(ReadResponse(http).status, 200);
    LiveClient client(port_);
    LiveSessionId session = 0;
    ASSERT_NO_FATAL_FAILURE(Open(client, 0, &session));
    // Polled once the hello's write is done: no message is half-written when
    // the loop stops, so the close frame can go.
    live_.WaitForPolls(1);

    net::post(io_, [this] { io_.stop(); });
    loop_.join();
    server_.reset();
    live_.WaitClosed(session);
    EXPECT_EQ(live_.OpenCount(), 0u);
    EXPECT_TRUE(ClosedByPeer(http));
    close(http);
    EXPECT_EQ(client.Read().rfind("<error", 0), 0u);
    EXPECT_EQ(client.ws.reason().code, beast::websocket::close_code::going_away);
}

}  // namespace
}  // namespace console_test
