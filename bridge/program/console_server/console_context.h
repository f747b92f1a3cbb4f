// What the console's listener and sessions share: the limits, the handlers
// and the open connections. Held by shared pointer, so that a session's last
// handler, run or destroyed after the server is gone (when the loop's owner
// tears the loop down), still finds it; once `stopped`, no handler is called.
#pragma once
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "program/console_server/console_handler.h"

namespace bridge {
namespace program {

struct ConsoleServerOptions {
    // At most this many connections at once (HTTP and live). One more is
    // admitted by closing the connection that has waited longest for a
    // request with nothing of one read; when none waits so, it is accepted
    // and closed at once.
    size_t maxConnections = 32;
    uint32_t headerLimit = 16 * 1024;
    uint64_t bodyLimit = console::kMaxBodyBytes;
    // A client that sends no request, does not read an answer or answers no
    // ping for this long is closed.
    std::chrono::milliseconds idleTimeout{30000};
    // A request's header must have come this long (at most the idle
    // timeout) after its first byte, so that clients trickling a byte now
    // and then hold the connections only briefly.
    std::chrono::milliseconds headerTimeout{10000};
    // How often a live session's handler is asked for what changed: at most
    // 30 times a second.
    std::chrono::microseconds pushInterval{1000000 / 30 + 1};
    // A live session whose unsent messages pass this many bytes is closed.
    size_t liveQueueLimit = 1024 * 1024;
    size_t liveMessageLimit = console::kMaxBodyBytes;
    // A live client sending more messages than this within a second is closed.
    unsigned liveMessagesPerSecond = 1000;
};

// An open connection the server can close when it stops.
class ConsoleConnection {
public:
    virtual ~ConsoleConnection() = default;
    // Closes the socket and cancels everything pending; no handler is called
    // after it (the live handler's OnClose at most, once, from within).
    virtual void Close() = 0;
    // As Close, but a live session is first told why it ends (a close frame,
    // going away): while the loop runs, by a close handshake that ends
    // within a short bound; otherwise by the frame alone, if its socket takes
    // it at once. The default is Close.
    virtual void Shutdown(bool loopRuns)
    {
        (void)loopRuns;
        Close();
    }
    // Since when it has waited for a request with nothing of one read (a
    // keep-alive HTTP connection between requests, or a new one); empty
    // while a request is read or answered, and for a live session.
    virtual std::optional<std::chrono::steady_clock::time_point> IdleSince() const = 0;
};

struct ConsoleContext {
    ConsoleServerOptions options;
    ConsoleRequestHandler handle;
    ConsoleLiveHandler* live = nullptr;
    bool stopped = false;

    uint64_t Add(std::weak_ptr<ConsoleConnection> connection)
    {
        const uint64_t id = nextId_++;
        connections_.emplace(id, std::move(connection));
        return id;
    }
    void Remove(uint64_t id) { connections_.erase(id); }
    size_t Count() const { return connections_.size(); }
    // Every open connection, taken out of the table first: closing one may
    // end it and remove it from the table.
    std::vector<std::shared_ptr<ConsoleConnection>> Open() const
    {
        std::vector<std::shared_ptr<ConsoleConnection>> open;
        for (const auto& c : connections_)
            if (auto held = c.second.lock()) open.push_back(std::move(held));
        return open;
    }

    // The connection that has waited longest for a request, if one waits.
    std::shared_ptr<ConsoleConnection> LongestIdle() const
    {
        std::shared_ptr<ConsoleConnection> longest;
        std::optional<std::chrono::steady_clock::time_point> since;
        for (const auto& c : connections_) {
            auto held = c.second.lock();
            const auto idle = held ? held->IdleSince() : std::nullopt;
            if (idle && (!since || *idle < *since)) {
                since = idle;
                longest = std::move(held);
            }
        }
        return longest;
    }
    size_t IdleCount() const
    {
        size_t idle = 0;
        for (const auto& c : connections_) {
            const auto held = c.second.lock();
            if (held && held->IdleSince()) ++idle;
        }
        return idle;
    }

private:
    uint64_t nextId_ = 1;
    std::map<uint64_t, std::weak_ptr<ConsoleConnection>> connections_;
};

}  // namespace program
}  // namespace bridge
