// One live session of the console (/api/live): text messages from the client
// handed to the live handler; what the handler has to send queued and
// written one at a time. A timer asks the handler for changes at most 30
// times a second, only while the session is open and all it had to send is
// written (a slow reader gets fewer, larger updates, not a growing queue).
// A client that sends more than its share of messages, lets its unsent
// messages pass their bound, or reads nothing for the idle timeout is closed;
// the first two, and a session the server's stop ends, are sent a close
// frame that says why (1008, 1009, 1001) before the connection is dropped.
#pragma once
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "program/console_server/console_context.h"
#include "program/console_server/console_exchange.h"

namespace bridge {
namespace program {

class ConsoleWsSession : public std::enable_shared_from_this<ConsoleWsSession>, public ConsoleConnection {
    using Clock = std::chrono::steady_clock;

public:
    // `stream` carried `upgrade`, which the live handler admitted.
    ConsoleWsSession(std::shared_ptr<ConsoleContext> context, boost::beast::tcp_stream&& stream,
                     const console::HttpRequest& upgrade);
    ~ConsoleWsSession() override;
    ConsoleWsSession(const ConsoleWsSession&) = delete;
    ConsoleWsSession& operator=(const ConsoleWsSession&) = delete;

    // Counts the connection and answers the upgrade request.
    void Start(BeastRequest&& request);
    void Close() override;
    void Shutdown(bool loopRuns) override;
    // A live session is never closed to make room.
    std::optional<Clock::time_point> IdleSince() const override { return std::nullopt; }

private:
    // Ends the session for the handler; then tells the client why with a
    // close frame, once the write in progress is done, and drops the
    // connection when the client answers it or within a short bound.
    void CloseWithReason(boost::beast::websocket::close_code code);
    void End();
    void SendClose();
    void Drop();
    void SayGoingAwayNow();
    void OnAccepted(const boost::beast::error_code& e);
    void Read();
    void OnMessage(const boost::beast::error_code& e);
    bool WithinMessageRate();
    void Enqueue();
    void WriteNext();
    void ArmPush();
    void OnPush();

    std::shared_ptr<ConsoleContext> context_;
    boost::beast::websocket::stream<boost::beast::tcp_stream> ws_;
    BeastRequest request_;
    console::HttpRequest upgrade_;
    boost::beast::flat_buffer in_;
    // What the handler appends to; moved into the queue after each call.
    std::vector<std::string> out_;
    std::deque<std::string> queue_;
    size_t queuedBytes_ = 0;
    bool writing_ = false;
    Clock::time_point writeSince_;
    boost::asio::steady_timer push_;
    Clock::time_point windowStart_;
    unsigned windowMessages_ = 0;
    uint64_t id_ = 0;
    bool open_ = false;
    bool closed_ = false;
    // A close frame is due once the write in progress is done.
    bool closeDue_ = false;
    boost::beast::websocket::close_code closeCode_ = boost::beast::websocket::close_code::normal;
};

}  // namespace program
}  // namespace bridge
