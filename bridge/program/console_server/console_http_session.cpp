#include "program/console_server/console_http_session.h"

#include <algorithm>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <utility>

#include "program/console_server/console_ws_session.h"

namespace bridge {
namespace program {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

// What a closing connection may still send before it is cut, and for how long.
constexpr size_t kDiscardLimit = 1024 * 1024;
constexpr std::chrono::milliseconds kLinger{2000};
// What is read at once of a request's first bytes.
constexpr size_t kFirstRead = 4096;

bool IsParseError(const beast::error_code& e)
{
    return e.category() == http::make_error_code(http::error::bad_method).category();
}

console::HttpResponse InternalError()
{
    console::HttpResponse out;
    out.status = 500;
    out.contentType = "application/json";
    out.body = ErrorBody("internal error");
    return out;
}

}  // namespace

ConsoleHttpSession::ConsoleHttpSession(std::shared_ptr<ConsoleContext> context, tcp::socket socket)
    : context_(std::move(context)),
      stream_(std::move(socket)),
      buffer_(static_cast<std::size_t>(context_->options.headerLimit + context_->options.bodyLimit + 16 * 1024))
{
}

ConsoleHttpSession::~ConsoleHttpSession()
{
    if (id_ != 0) context_->Remove(id_);
}

void ConsoleHttpSession::Start()
{
    id_ = context_->Add(weak_from_this());
    beast::error_code e;
    const tcp::endpoint peer = stream_.socket().remote_endpoint(e);
    if (!e) peer_ = peer.address().to_string();
    // Live messages are small and each is due now.
    stream_.socket().set_option(tcp::no_delay(true), e);
    ReadRequest();
}

void ConsoleHttpSession::Close()
{
    if (closed_) return;
    closed_ = true;
    idle_ = false;
    stream_.close();
    // Its place is free now, not once its cancelled reads have run.
    context_->Remove(id_);
}

std::optional<std::chrono::steady_clock::time_point> ConsoleHttpSession::IdleSince() const
{
    if (!idle_) return std::nullopt;
    return idleSince_;
}

// A request is awaited for the idle timeout, until its first byte; from
// there its header must come within the header timeout, and the whole
// request within the idle timeout: a byte now and then extends neither.
void ConsoleHttpSession::ReadRequest()
{
    target_.clear();
    parser_.emplace();
    parser_->header_limit(context_->options.headerLimit);
    parser_->body_limit(context_->options.bodyLimit);
    // Bytes of the next request already came with the last one.
    if (buffer_.size() != 0) return ReadHeader();
    idle_ = true;
    idleSince_ = std::chrono::steady_clock::now();
    stream_.expires_after(context_->options.idleTimeout);
    stream_.async_read_some(
        buffer_.prepare(kFirstRead),
        [self = shared_from_this()](const beast::error_code& e, std::size_t size) { self->OnFirstBytes(e, size); });
}

void ConsoleHttpSession::OnFirstBytes(const beast::error_code& e, std::size_t size)
{
    idle_ = false;
    if (closed_ || context_->stopped) return;
    if (e) return Close();  // closed by the client, timed out, reset
    buffer_.commit(size);
    ReadHeader();
}

void ConsoleHttpSession::ReadHeader()
{
    stream_.expires_after(std::min(context_->options.headerTimeout, context_->options.idleTimeout));
    http::async_read_header(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const beast::error_code& e, std::size_t) { self->OnHeader(e); });
}

void ConsoleHttpSession::OnHeader(const beast::error_code& e)
{
    if (closed_ || context_->stopped) return;
    if (e || parser_->is_done()) return OnRequest(e);
    stream_.expires_after(context_->options.idleTimeout);
    http::async_read(
        stream_, buffer_, *parser_,
        [self = shared_from_this()](const beast::error_code& read, std::size_t) { self->OnRequest(read); });
}

void ConsoleHttpSession::OnRequest(const beast::error_code& e)
{
    if (closed_ || context_->stopped) return;
    if (e == http::error::body_limit) return Refuse(http::status::payload_too_large, "request body too large");
    if (e == http::error::header_limit || e == http::error::buffer_overflow) {
        return Refuse(http::status::request_header_fields_too_large, "request header too large");
    }
    if (e == http::error::end_of_stream || e == http::error::partial_message) return Close();
    if (e && IsParseError(e)) return Refuse(http::status::bad_request, "malformed request");
    if (e) return Close();  // timeout, reset
    Answer(parser_->release());
}

void ConsoleHttpSession::Answer(BeastRequest&& request)
{
    target_ = std::string(request.target());
    const console::HttpRequest in = ToHttpRequest(request, peer_);
    if (context_->live && IsLiveTarget(target_) && beast::websocket::is_upgrade(request)) {
        return Upgrade(std::move(request), in);
    }
    console::HttpResponse out;
    if (!context_->handle) {
        out.status = 404;
    } else {
        // The handler's faults end its answer, never the loop.
        try {
            out = context_->handle(in);
        } catch (...) {
            out = InternalError();
        }
    }
    Send(ToBeastResponse(out, request));
}

void ConsoleHttpSession::Upgrade(BeastRequest&& request, const console::HttpRequest& upgrade)
{
    console::HttpResponse refusal;
    bool admitted = false;
    try {
        admitted = context_->live->Admit(upgrade, &refusal);
    } catch (...) {
        refusal = InternalError();
    }
    if (!admitted) {
        if (refusal.status < 400) refusal.status = 403;
        BeastResponse out = ToBeastResponse(refusal, request);
        out.keep_alive(false);
        return Send(std::move(out));
    }
    // The connection is the live session's from here on; it keeps its slot.
    stream_.expires_never();
    auto live = std::make_shared<ConsoleWsSession>(context_, std::move(stream_), upgrade);
    closed_ = true;
    live->Start(std::move(request));
}

void ConsoleHttpSession::Send(BeastResponse&& response)
{
    response_ = std::move(response);
    stream_.expires_after(context_->options.idleTimeout);
    http::async_write(stream_, response_, [self = shared_from_this()](const beast::error_code& e, std::size_t) {
        if (self->closed_ || self->context_->stopped) return;
        if (e) return self->Close();
        if (!self->response_.keep_alive()) return self->EndGracefully();
        self->ReadRequest();
    });
}

void ConsoleHttpSession::Refuse(http::status status, const char* reason)
{
    Send(RefusalResponse(status, reason, target_));
}

// Our side is shut first and what the client still sends is dropped until
// it closes too: closing with its bytes unread would reset the connection
// and could destroy the answer before the client read it.
void ConsoleHttpSession::EndGracefully()
{
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(std::min(context_->options.idleTimeout, kLinger));
    Discard();
}

void ConsoleHttpSession::Discard()
{
    stream_.async_read_some(net::buffer(discard_),
                            [self = shared_from_this()](const beast::error_code& e, std::size_t size) {
                                if (self->closed_ || self->context_->stopped) return;
                                self->discarded_ += size;
                                if (e || self->discarded_ > kDiscardLimit) return self->Close();
                                self->Discard();
                            });
}

}  // namespace program
}  // namespace bridge
