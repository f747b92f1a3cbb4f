// The console's HTTP transport over real sockets: requests handed on and
// answered, kept alive, refused within their limits, the connection limit
// (the connection waiting longest for a request makes room), the idle
// timeout and the header's bound.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "console_server/server_fixture.h"

namespace console_test {
namespace {

// Drives a running server through plain sockets, so the exact bytes, their timing and the closing
// of a connection are in the test's hands. The fixtures differ only in the options they start the
// server with: the defaults here, a short idle timeout in IdleTest, and a short header bound under
// a long idle timeout in HeaderTest. The handler behind them echoes method, target and body size,
// which tells each answer apart from the others. The server runs on its own thread, so the
// connection limit cases first wait until its counts have caught up with what the client has seen.
class HttpTest : public ServerTest {
protected:
    void SetUp() override { StartServer(ConsoleServerOptions()); }
};

TEST_F(HttpTest, ARequestIsAnsweredWithTheConsoleHeadersOfItsKind)
{
    const int fd = Connect();
    ASSERT_TRUE(SendAll(fd, Get("/api/status")));
    RawResponse api = ReadResponse(fd);
    EXPECT_EQ(api.status, 200);
    EXPECT_EQ(api.body, "GET /api/status 0");
    EXPECT_TRUE(api.Has("Content-Type: application/json")) << api.head;
    EXPECT_TRUE(api.Has("Cache-Control: no-store")) << api.head;
    EXPECT_TRUE(api.Has("X-Content-Type-Options: nosniff")) << api.head;
    // The echo handler sets no policy of its own, and the transport adds one to pages only. The
    // missing Cache-Control on the page below is the same rule the other way round.
    EXPECT_EQ(api.head.find("Content-Security-Policy"), std::string::npos) << api.head;

    ASSERT_TRUE(SendAll(fd, Get("/")));
    RawResponse page = ReadResponse(fd);
    EXPECT_EQ(page.status, 200);
    EXPECT_TRUE(page.Has("Content-Type: text/html; charset=utf-8")) << page.head;
    EXPECT_TRUE(page.Has(std::string("Content-Security-Policy: ") + bridge::program::kConsolePagePolicy)) << page.head;
    EXPECT_TRUE(page.Has("X-Content-Type-Options: nosniff")) << page.head;
    EXPECT_TRUE(page.Has("Referrer-Policy: no-referrer")) << page.head;
    EXPECT_EQ(page.head.find("Cache-Control"), std::string::npos) << page.head;
    close(fd);
}

TEST_F(HttpTest, TwoRequestsOnOneConnectionAndTwoSentAtOnceAreAnsweredInOrder)
{
    const int fd = Connect();
    ASSERT_TRUE(SendAll(fd, Get("/api/one")));
    EXPECT_EQ(ReadResponse(fd).body, "GET /api/one 0");
    // Both requests go out in one piece, so the server may read them together. The bytes after the
    // 5-byte body must be kept for the next request, or "/api/three" would be lost.
    ASSERT_TRUE(SendAll(fd, "PUT /api/two HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello" + Get("/api/three")));
    EXPECT_EQ(ReadResponse(fd).body, "PUT /api/two 5");
    EXPECT_EQ(ReadResponse(fd).body, "GET /api/three 0");
    ASSERT_TRUE(SendAll(fd, Get("/api/last", "Connection: close\r\n")));
    const RawResponse last = ReadResponse(fd);
    EXPECT_EQ(last.body, "GET /api/last 0");
    EXPECT_TRUE(last.Has("Connection: close")) << last.head;
    EXPECT_TRUE(ClosedByPeer(fd));
    close(fd);
}

TEST_F(HttpTest, AHandlerThatThrowsIsAnswered500AndTheConnectionGoesOn)
{
    const int fd = Connect();
    ASSERT_TRUE(SendAll(fd, Get("/api/throw")));
    EXPECT_EQ(ReadResponse(fd).status, 500);
    // The failed request had been read to its end, so the next one starts at a clean boundary and
    // the connection can be kept, unlike after a malformed one.
    ASSERT_TRUE(SendAll(fd, Get("/api/after")));
    EXPECT_EQ(ReadResponse(fd).body, "GET /api/after 0");
    close(fd);
}

// The chunked form sends the body as one chunk, its size in hexadecimal (70000 is 11170), and then
// the empty chunk that ends it. It states no total in advance, so the limit can only be noticed
// while reading, whereas a Content-Length gives the size away in the header.
std::string WithBody(size_t size, bool chunked)
{
    std::string head = "PUT /api/interfaces/1/local HTTP/1.1\r\nHost: h\r\n";
    const std::string body(size, 'x');
    if (!chunked) return head + "Content-Length: " + std::to_string(size) + "\r\n\r\n" + body;
    char length[32];
    std::snprintf(length, sizeof length, "%zx", size);
    return head + "Transfer-Encoding: chunked\r\n\r\n" + length + "\r\n" + body + "\r\n0\r\n\r\n";
}

// The size is that of the filler value alone; the request line and other headers come on top. The
// cases therefore use 15 and 20 KiB, well to either side, and do not probe an exact bound.
std::string WithHeader(size_t size) { return Get("/api/status", "X-Filler: " + std::string(size, 'h') + "\r\n"); }

// Each case on a connection of its own; a refused one is answered, then closed.
TEST_F(HttpTest, RequestsAtAndOverTheLimitsOrMalformed)
{
    struct Case {
        const char* name;
        std::string request;
        int status;
        bool closes;
    };
    // The body limit is inclusive: 65,536 bytes pass and 65,537 do not. The two rows holding NUL
    // bytes give their lengths, 11 and 19, because a plain literal would end at the first NUL.
    const std::vector<Case> cases = {
        {"64 KiB body", WithBody(64 * 1024, false), 200, false},
        {"64 KiB + 1 body", WithBody(64 * 1024 + 1, false), 413, true},
        {"70,000-byte body, chunked", WithBody(70000, true), 413, true},
        {"1 MiB body", WithBody(1024 * 1024, false), 413, true},
        {"15 KiB header", WithHeader(15 * 1024), 200, false},
        {"20 KiB header", WithHeader(20 * 1024), 431, true},
        {"garbage request line", "GARBAGE\r\n\r\n", 400, true},
        {"two spaces in the request line", "GET  / HTTP/1.1\r\nHost: h\r\n\r\n", 400, true},
        {"unknown version", "GET / HTTP/7.1\r\nHost: h\r\n\r\n", 400, true},
        {"header without colon", "GET / HTTP/1.1\r\nHost h\r\n\r\n", 400, true},
        {"length not a number", "PUT /api/x HTTP/1.1\r\nContent-Length: ten\r\n\r\n", 400, true},
        {"bad chunk size", "PUT /api/x HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n", 400, true},
        {"TLS hello", std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11) + "\r\n\r\n", 400, true},
        {"NUL in target", std::string("GET /\0 HTTP/1.1\r\n\r\n", 19), 400, true},
    };
    for (const Case& c : cases) {
        const int fd = Connect();
        ASSERT_GE(fd, 0);
        // The result is ignored on purpose: the server may answer and close while a large body is
        // still being sent, and the send then fails although the refusal is what the case expects.
        SendAll(fd, c.request);
        const RawResponse r = ReadResponse(fd);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.head;
        if (c.closes) {
            EXPECT_TRUE(r.Has("Connection: close")) << c.name << ": " << r.head;
            EXPECT_TRUE(ClosedByPeer(fd)) << c.name;
        } else {
            // A second answer on the same connection shows that the whole first request was
            // consumed and nothing of it was left over to be read as a new one.
            ASSERT_TRUE(SendAll(fd, Get("/api/again"))) << c.name;
            EXPECT_EQ(ReadResponse(fd).body, "GET /api/again 0") << c.name;
        }
        close(fd);
    }
}

// 32 keep-alive connections, each answered once and the first once more: the
// one that has waited longest for its next request, the second, makes room.
TEST_F(HttpTest, AtTheLimitTheConnectionWaitingLongestForARequestMakesRoom)
{
    std::vector<int> held;
    // Each answer is read before the next connection is made, so the connections begin to wait in
    // the order of their index.
    for (int i = 0; i < 32; ++i) {
        held.push_back(Connect());
        ASSERT_TRUE(SendAll(held.back(), Get("/api/" + std::to_string(i))));
        ASSERT_EQ(ReadResponse(held.back()).status, 200) << i;
    }
    // This moves the first connection to the back of the waiting order, which becomes 1, 2, up to
    // 31, then 0. Were age since connecting what counts, connection 0 would be closed instead.
    ASSERT_TRUE(SendAll(held[0], Get("/api/again")));
    ASSERT_EQ(ReadResponse(held[0]).status, 200);
    while (IdleCount() < 32) std::this_thread::yield();
    // The 33rd connection. The wait above is needed because a client can hold its answer before
    // the server counts that connection as waiting again.
    const int next = Connect();
    ASSERT_TRUE(SendAll(next, Get("/api/next")));
    EXPECT_EQ(ReadResponse(next).status, 200);
    EXPECT_TRUE(ClosedByPeer(held[1]));
    // The 31 left and the newcomer make 32 again, so nothing else has to give way and each must
    // still answer.
    for (size_t i = 0; i < held.size(); ++i) {
        if (i == 1) continue;
        ASSERT_TRUE(SendAll(held[i], Get("/api/again")));
        EXPECT_EQ(ReadResponse(held[i]).status, 200) << i;
    }
    close(next);
    for (int fd : held) close(fd);
}

// A live session and 31 requests being read: the newcomer is closed and none
// of them is cut; once the requests are answered, their connections wait and
// make room again.
TEST_F(HttpTest, AtTheLimitWithNoneWaitingTheNewConnectionIsClosedAndTheOthersGoOn)
{
    // The live session takes one of the 32 places, which leaves 31 for the loop below, but it does
    // not wait for a request and so cannot be chosen to make room.
    LiveClient live(port_);
    ASSERT_FALSE(live.error) << live.error.message();
    EXPECT_EQ(live.Read(), "hello");
    std::vector<int> reading;
    for (int i = 0; i < 31; ++i) {
        reading.push_back(Connect());
        // The request line is sent without the blank line that ends a header, which keeps the
        // server in the middle of reading: connected, but not idle.
        ASSERT_TRUE(SendAll(reading.back(), "GET /api/" + std::to_string(i) + " HTTP/1.1\r\n"));
    }
    while (Connections() != 32 || IdleCount() != 0) std::this_thread::yield();
    const int over = Connect();
    // Connecting still succeeds, because the limit is applied to a connection already made: the
    // client sees it open and then closed. The send after it may fail for that reason and is not
    // checked.
    ASSERT_GE(over, 0);
    SendAll(over, Get("/api/over"));
    EXPECT_TRUE(ClosedByPeer(over));
    close(over);
    for (size_t i = 0; i < reading.size(); ++i) {
        ASSERT_TRUE(SendAll(reading[i], "Host: h\r\n\r\n"));
        EXPECT_EQ(ReadResponse(reading[i]).body, "GET /api/" + std::to_string(i) + " 0") << i;
    }
    ASSERT_TRUE(live.Write("echo:still there"));
    EXPECT_EQ(live.Read(), "still there");
    // The 31 connections are answered by now and wait for their next request, so one of them can
    // be closed for this newcomer.
    const int next = Connect();
    ASSERT_TRUE(SendAll(next, Get("/api/next")));
    EXPECT_EQ(ReadResponse(next).status, 200);
    close(next);
    for (int fd : reading) close(fd);
}

// Sends `request` a byte every 20 ms until the server closes the connection;
// how many bytes went.
size_t Trickle(int fd, const std::string& request)
{
    size_t sent = 0;
    for (; sent < request.size(); ++sent) {
        // Without MSG_NOSIGNAL, writing to a connection the server has closed could raise SIGPIPE
        // and end the whole test program; with it the send just fails.
        if (send(fd, &request[sent], 1, MSG_NOSIGNAL) != 1) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        char byte;
        // A look that does not block: 0 means the server closed, EAGAIN or EWOULDBLOCK that it is
        // still open with nothing to read, and another error, such as a reset, that the connection
        // is gone.
        const ssize_t n = recv(fd, &byte, 1, MSG_DONTWAIT);
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK)) break;
    }
    return sent;
}

class IdleTest : public ServerTest {
protected:
    void SetUp() override
    {
        ConsoleServerOptions options;
        options.idleTimeout = std::chrono::milliseconds(200);
        StartServer(options);
    }
};

TEST_F(IdleTest, AClientThatSendsNothingOrStopsAfterAnAnswerIsClosed)
{
    // The timeout is tried at both places where a client can fall silent: before its first
    // request, and after an answer on a connection kept open.
    const int silent = Connect();
    EXPECT_TRUE(ClosedByPeer(silent));
    close(silent);

    const int done = Connect();
    ASSERT_TRUE(SendAll(done, Get("/api/status")));
    EXPECT_EQ(ReadResponse(done).status, 200);
    EXPECT_TRUE(ClosedByPeer(done));
    close(done);
    while (Connections() > 0) std::this_thread::yield();
}

// The timeout covers the whole request: a byte now and then does not extend it.
TEST_F(IdleTest, AClientSendingItsRequestByteByByteIsClosedBeforeItEnds)
{
    const int slow = Connect();
    // The filler alone takes 100 bytes at 20 ms each, about 2 seconds against a timeout of 200 ms.
    // If each byte started the timeout again, 20 ms gaps would never reach it and the whole
    // request would go through.
    const std::string request = Get("/api/status", "X-Slow: " + std::string(100, 's') + "\r\n");
    EXPECT_LT(Trickle(slow, request), request.size());
    close(slow);
}

class HeaderTest : public ServerTest {
protected:
    void SetUp() override
    {
        ConsoleServerOptions options;
        // The two bounds lie far apart so that it is plain which one acted: the trickled request
        // needs a little over 2 seconds, so a cut before its end cannot come from the one-minute
        // idle timeout.
        options.idleTimeout = std::chrono::minutes(1);
        options.headerTimeout = std::chrono::milliseconds(200);
        StartServer(options);
    }
};

// A header trickled in is cut at the header's bound, long before the idle
// timeout; a connection that has sent nothing yet waits the idle timeout.
TEST_F(HeaderTest, AHeaderTrickledInIsCutWhileAConnectionWaitingForARequestStays)
{
    // Opened first and left silent while the other is cut, so it has outlasted the header's bound
    // by the time it sends. The request below is answered only if that bound does not run from the
    // moment of connecting.
    const int waiting = Connect();
    const int slow = Connect();
    const std::string request = Get("/api/status", "X-Slow: " + std::string(100, 's') + "\r\n");
    EXPECT_LT(Trickle(slow, request), request.size());
    close(slow);
    ASSERT_TRUE(SendAll(waiting, Get("/api/status")));
    EXPECT_EQ(ReadResponse(waiting).status, 200);
    close(waiting);
}

}  // namespace
}  // namespace console_test
