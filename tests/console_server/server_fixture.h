// A console server on a loop thread of its own, in a private network
// namespace (root; the case is skipped otherwise), and blocking clients for
// the test's thread: raw bytes over TCP, and Beast's WebSocket client.
#pragma once
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include "bridge_run/private_network.h"
#include "console_server/fake_console.h"
#include "program/console_server/console_exchange.h"
#include "program/console_server/console_server.h"

namespace console_test {

namespace net = boost::asio;
namespace beast = boost::beast;
using bridge::program::ConsoleServer;
using bridge::program::ConsoleServerOptions;

// A guard against a test that would wait forever, not a measured time.
constexpr int kReceiveGuardSeconds = 20;

class ServerTest : public ::testing::Test {
protected:
    void StartServer(const ConsoleServerOptions& options)
    {
        std::string why;
        if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << "no private network namespace (needs root): " << why;
        server_.reset(new ConsoleServer(io_, options, EchoRequest, &live_));
        std::string error;
        ASSERT_TRUE(server_->Start("127.0.0.1", 0, &error)) << error;
        port_ = server_->Endpoint().port();
        loop_ = std::thread([this] { io_.run(); });
    }

    // Stops the server on its loop; the loop must then end by itself.
    void StopServer()
    {
        if (!loop_.joinable()) return;
        net::post(io_, [this] { server_->Stop(); });
        loop_.join();
    }

    void TearDown() override
    {
        StopServer();
        server_.reset();
    }

    // `what` run on the loop thread, its result handed back.
    template <typename F>
    auto OnLoop(F what) -> decltype(what())
    {
        std::packaged_task<decltype(what())()> task(what);
        auto result = task.get_future();
        net::post(io_, [&task] { task(); });
        return result.get();
    }

    size_t Connections()
    {
        return OnLoop([this] { return server_->ConnectionCount(); });
    }
    size_t IdleCount()
    {
        return OnLoop([this] { return server_->IdleCount(); });
    }

    // A TCP connection to the server, or -1.
    int Connect()
    {
        const int fd = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port_);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        timeval guard{kReceiveGuardSeconds, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &guard, sizeof guard);
        if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
            close(fd);
            return -1;
        }
        return fd;
    }

    net::io_context io_;
    FakeLive live_;
    std::unique_ptr<ConsoleServer> server_;
    uint16_t port_ = 0;
    std::thread loop_;
};

// False when the peer closed or reset before all was sent.
inline bool SendAll(int fd, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

struct RawResponse {
    int status = 0;  // 0: closed before a whole answer came
    std::string head;
    std::string body;
    bool Has(const std::string& line) const { return head.find("\r\n" + line + "\r\n") != std::string::npos; }
};

// One answer: its head, then as many body bytes as its Content-Length says,
// and not a byte more: answers sent back to back may come in one segment,
// and the next one is the next call's. The head is read a byte at a time.
inline RawResponse ReadResponse(int fd)
{
    RawResponse out;
    std::string head;
    char byte;
    while (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) {
        if (recv(fd, &byte, 1, 0) != 1) return out;
        head.push_back(byte);
    }
    out.head = head.substr(0, head.size() - 2);
    size_t length = 0;
    const size_t at = out.head.find("\r\nContent-Length: ");
    if (at != std::string::npos) length = std::stoul(out.head.substr(at + 18));
    std::string body;
    char chunk[4096];
    while (body.size() < length) {
        const ssize_t n = recv(fd, chunk, std::min(sizeof chunk, length - body.size()), 0);
        if (n <= 0) return out;
        body.append(chunk, static_cast<size_t>(n));
    }
    out.body = body;
    if (out.head.compare(0, 9, "HTTP/1.1 ") == 0) out.status = std::stoi(out.head.substr(9, 3));
    return out;
}

// Whether the peer closed (end of stream or reset) with no more bytes sent.
inline bool ClosedByPeer(int fd)
{
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
}

inline std::string Get(const std::string& target, const std::string& extra = "")
{
    return "GET " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n" + extra + "\r\n";
}

// A WebSocket client of the live feed.
struct LiveClient {
    explicit LiveClient(uint16_t port, const std::string& origin = "http://127.0.0.1") : ws(io)
    {
        ws.next_layer().connect(net::ip::tcp::endpoint(net::ip::make_address("127.0.0.1"), port), error);
        if (error) return;
        ws.set_option(beast::websocket::stream_base::decorator(
            [origin](beast::websocket::request_type& r) { r.set(beast::http::field::origin, origin); }));
        ws.handshake(response, "127.0.0.1", "/api/live", error);
    }
    std::string Read()
    {
        beast::flat_buffer buffer;
        ws.read(buffer, error);
        return error ? std::string("<error: " + error.message() + ">") : beast::buffers_to_string(buffer.data());
    }
    bool Write(const std::string& text)
    {
        ws.write(net::buffer(text), error);
        return !error;
    }

    net::io_context io;
    beast::websocket::stream<net::ip::tcp::socket> ws;
    beast::websocket::response_type response;
    beast::error_code error;
};

}  // namespace console_test
