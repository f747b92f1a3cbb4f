// The console's HTTP/WebSocket server on the bridge's event loop: a listener
// on one address and port whose connections become ConsoleHttpSession (pages
// and /api/) and, once upgraded at /api/live, ConsoleWsSession. Everything
// runs on the loop it is given, asynchronously: no call waits, and a client
// can neither stall the loop nor take more than its connection.
//
// The owner keeps the handlers alive until Stop() (or the server's end),
// which closes the listener and every connection; the loop then holds
// nothing of the server but handlers that do nothing, and ends (or is torn
// down) as if the server had never been there.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "program/console_server/console_context.h"
#include "program/console_server/console_handler.h"

namespace bridge {
namespace program {

class ConsoleServer {
public:
    // `live` may be null: /api/live is then an ordinary request for `handle`.
    ConsoleServer(boost::asio::io_context& io, const ConsoleServerOptions& options, ConsoleRequestHandler handle,
                  ConsoleLiveHandler* live);
    ~ConsoleServer();
    ConsoleServer(const ConsoleServer&) = delete;
    ConsoleServer& operator=(const ConsoleServer&) = delete;

    // Listens on `address` (IPv4 or IPv6 text) and `port` (0: one the system
    // picks, see Endpoint) and starts accepting; false with the reason when
    // the address is not one or the port cannot be taken.
    bool Start(const std::string& address, uint16_t port, std::string* error);
    // Where it listens; the unspecified endpoint before Start.
    boost::asio::ip::tcp::endpoint Endpoint() const;
    // Closes the listener and every connection (each live session's OnClose
    // is called); no handler is called after it. Each live session is sent
    // a close frame (going away) first: while the loop runs, it is dropped
    // once the client answers or within a second; with the loop stopped, at
    // once. Called by the destructor.
    void Stop();
    // Connections open now, HTTP and live.
    size_t ConnectionCount() const { return context_->Count(); }
    // Of those, the ones waiting for a request with nothing of one read.
    size_t IdleCount() const { return context_->IdleCount(); }

private:
    void StopWith(bool loopRuns);
    void Accept();
    void OnAccept(const boost::system::error_code& e, boost::asio::ip::tcp::socket socket);

    boost::asio::io_context& io_;
    std::shared_ptr<ConsoleContext> context_;
    boost::asio::ip::tcp::acceptor acceptor_;
    boost::asio::steady_timer retry_;
};

}  // namespace program
}  // namespace bridge
