// One HTTP connection of the console: requests read one at a time (header
// and body within their limits, the whole request within the idle timeout),
// each answered by the request handler, kept alive as the client asks. A
// request the transport cannot take (malformed, header or body too large) is
// answered 400, 431 or 413 and the connection closed. An upgrade to the live
// feed, once the live handler admits it, becomes a ConsoleWsSession.
#pragma once
#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/parser.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "program/console_server/console_context.h"
#include "program/console_server/console_exchange.h"

namespace bridge {
namespace program {

class ConsoleHttpSession : public std::enable_shared_from_this<ConsoleHttpSession>, public ConsoleConnection {
public:
    ConsoleHttpSession(std::shared_ptr<ConsoleContext> context, boost::asio::ip::tcp::socket socket);
    ~ConsoleHttpSession() override;
    ConsoleHttpSession(const ConsoleHttpSession&) = delete;
    ConsoleHttpSession& operator=(const ConsoleHttpSession&) = delete;

    // Counts the connection and reads its first request.
    void Start();
    void Close() override;
    std::optional<std::chrono::steady_clock::time_point> IdleSince() const override;

private:
    void ReadRequest();
    void OnFirstBytes(const boost::beast::error_code& e, std::size_t size);
    void ReadHeader();
    void OnHeader(const boost::beast::error_code& e);
    void OnRequest(const boost::beast::error_code& e);
    void Answer(BeastRequest&& request);
    void Upgrade(BeastRequest&& request, const console::HttpRequest& upgrade);
    void Send(BeastResponse&& response);
    void Refuse(boost::beast::http::status status, const char* reason);
    void EndGracefully();
    void Discard();

    std::shared_ptr<ConsoleContext> context_;
    boost::beast::tcp_stream stream_;
    boost::beast::flat_buffer buffer_;
    std::optional<boost::beast::http::request_parser<boost::beast::http::string_body>> parser_;
    BeastResponse response_;
    std::string peer_;
    std::string target_;
    uint64_t id_ = 0;
    bool closed_ = false;
    // Waiting for a request's first byte, since then.
    bool idle_ = false;
    std::chrono::steady_clock::time_point idleSince_;
    // What a closing connection still receives is read and dropped, so the
    // answer is not cut by a reset; up to a bound.
    std::array<char, 4096> discard_{};
    size_t discarded_ = 0;
};

}  // namespace program
}  // namespace bridge
