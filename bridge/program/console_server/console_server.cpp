#include "program/console_server/console_server.h"

#include <boost/asio/error.hpp>
#include <boost/asio/ip/address.hpp>
#include <chrono>
#include <utility>

#include "program/console_server/console_http_session.h"

namespace bridge {
namespace program {

namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {

// Out of descriptors or memory: accepting again at once would only fail again.
constexpr std::chrono::milliseconds kAcceptRetry{100};

bool LacksResources(const boost::system::error_code& e)
{
    return e == net::error::no_descriptors || e == net::error::no_buffer_space || e == net::error::no_memory;
}

}  // namespace

ConsoleServer::ConsoleServer(net::io_context& io, const ConsoleServerOptions& options, ConsoleRequestHandler handle,
                             ConsoleLiveHandler* live)
    : io_(io), context_(std::make_shared<ConsoleContext>()), acceptor_(io), retry_(io)
{
    context_->options = options;
    context_->handle = std::move(handle);
    context_->live = live;
}

ConsoleServer::~ConsoleServer() { StopWith(false); }

bool ConsoleServer::Start(const std::string& address, uint16_t port, std::string* error)
{
    boost::system::error_code e;
    const net::ip::address ip = net::ip::make_address(address, e);
    if (e) {
        *error = "'" + address + "' is not an IP address";
        return false;
    }
    const tcp::endpoint endpoint(ip, port);
    acceptor_.open(endpoint.protocol(), e);
#if VEXA_CONSOLE_REUSE_ADDRESS
    // A restart takes the port again while the last run's closed
    // connections wait out their time (where the option allows no second
    // listener on the port).
    if (!e) acceptor_.set_option(tcp::acceptor::reuse_address(true), e);
#endif
    if (!e) acceptor_.bind(endpoint, e);
    if (!e) acceptor_.listen(net::socket_base::max_listen_connections, e);
    if (e) {
        *error =
            "cannot listen on " + endpoint.address().to_string() + " port " + std::to_string(port) + ": " + e.message();
        boost::system::error_code ignored;
        acceptor_.close(ignored);
        return false;
    }
    Accept();
    return true;
}

tcp::endpoint ConsoleServer::Endpoint() const
{
    boost::system::error_code e;
    const tcp::endpoint endpoint = acceptor_.local_endpoint(e);
    return e ? tcp::endpoint() : endpoint;
}

// A close handshake needs the loop: one that is stopped (as the program
// ends) would leave its sockets open until it is destroyed.
void ConsoleServer::Stop() { StopWith(!io_.stopped()); }

void ConsoleServer::StopWith(bool loopRuns)
{
    if (context_->stopped) return;
    boost::system::error_code ignored;
    acceptor_.close(ignored);
    retry_.cancel();
    for (const auto& connection : context_->Open()) connection->Shutdown(loopRuns);
    context_->stopped = true;
}

// The handlers hold the shared context, not the server alone: one that runs
// after the server is gone sees `stopped` and does nothing.
void ConsoleServer::Accept()
{
    acceptor_.async_accept([this, context = context_](const boost::system::error_code& e, tcp::socket socket) {
        if (context->stopped) return;
        OnAccept(e, std::move(socket));
    });
}

void ConsoleServer::OnAccept(const boost::system::error_code& e, tcp::socket socket)
{
    if (e == net::error::operation_aborted) return;
    if (e && LacksResources(e)) {
        retry_.expires_after(kAcceptRetry);
        retry_.async_wait([this, context = context_](const boost::system::error_code& waited) {
            if (!waited && !context->stopped) Accept();
        });
        return;
    }
    if (!e) {
        // At the limit, the connection that has waited longest for a request
        // makes room; a request being read or answered and a live session
        // are never cut for a newcomer.
        if (context_->Count() >= context_->options.maxConnections) {
            if (const auto idle = context_->LongestIdle()) idle->Close();
        }
        if (context_->Count() >= context_->options.maxConnections) {
            // None waits: the new one is closed with nothing read.
            boost::system::error_code ignored;
            socket.close(ignored);
        } else {
            std::make_shared<ConsoleHttpSession>(context_, std::move(socket))->Start();
        }
    }
    Accept();
}

}  // namespace program
}  // namespace bridge
