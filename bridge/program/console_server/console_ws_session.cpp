#include "program/console_server/console_ws_session.h"

#include <algorithm>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/rfc6455.hpp>
#include <boost/beast/websocket/stream_base.hpp>
#include <string_view>
#include <utility>

namespace bridge {
namespace program {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;

namespace {

// How long a client told why its session ends has to answer the close frame.
constexpr std::chrono::milliseconds kCloseWithin{1000};

}  // namespace

ConsoleWsSession::ConsoleWsSession(std::shared_ptr<ConsoleContext> context, beast::tcp_stream&& stream,
                                   const console::HttpRequest& upgrade)
    : context_(std::move(context)),
      ws_(std::move(stream)),
      upgrade_(upgrade),
      in_(context_->options.liveMessageLimit + 1024),
      push_(ws_.get_executor())
{
}

ConsoleWsSession::~ConsoleWsSession()
{
    if (id_ != 0) context_->Remove(id_);
}

void ConsoleWsSession::Start(BeastRequest&& request)
{
    id_ = context_->Add(weak_from_this());
    request_ = std::move(request);
    // Pings at half the idle time: a page that is gone, or a client that
    // reads nothing, answers none and is closed.
    websocket::stream_base::timeout timeout{};
    timeout.handshake_timeout = context_->options.idleTimeout;
    timeout.idle_timeout = context_->options.idleTimeout;
    timeout.keep_alive_pings = true;
    ws_.set_option(timeout);
    ws_.read_message_max(context_->options.liveMessageLimit);
    // The handshake's answer names no library or version.
    ws_.set_option(websocket::stream_base::decorator(
        [](websocket::response_type& response) { response.set(beast::http::field::server, "vexa"); }));
    ws_.async_accept(request_, [self = shared_from_this()](const beast::error_code& e) { self->OnAccepted(e); });
}

void ConsoleWsSession::Close()
{
    if (closed_) return;
    End();
    beast::get_lowest_layer(ws_).close();
}

void ConsoleWsSession::Shutdown(bool loopRuns)
{
    if (loopRuns) return CloseWithReason(websocket::close_code::going_away);
    if (closed_) return;
    End();
    if (open_ && !writing_) SayGoingAwayNow();
    beast::get_lowest_layer(ws_).close();
}

// With no loop to run a close handshake, the close frame (1001) is written
// by hand, if the socket takes it at once; never within a message being
// written.
void ConsoleWsSession::SayGoingAwayNow()
{
    static const unsigned char kGoingAway[] = {0x88, 0x02, 0x03, 0xe9};
    auto& socket = beast::get_lowest_layer(ws_).socket();
    beast::error_code e;
    socket.non_blocking(true, e);
    if (!e) socket.write_some(net::buffer(kGoingAway), e);
}

void ConsoleWsSession::End()
{
    closed_ = true;
    push_.cancel();
    context_->Remove(id_);
    if (open_) {
        try {
            context_->live->OnClose(id_);
        } catch (...) {
        }
    }
}

void ConsoleWsSession::CloseWithReason(websocket::close_code code)
{
    if (closed_) return;
    End();
    if (!open_) return beast::get_lowest_layer(ws_).close();
    closeCode_ = code;
    push_.expires_after(std::min<Clock::duration>(kCloseWithin, context_->options.idleTimeout));
    push_.async_wait([self = shared_from_this()](const beast::error_code& e) {
        if (!e) self->Drop();
    });
    if (writing_) {
        closeDue_ = true;
    } else {
        SendClose();
    }
}

void ConsoleWsSession::SendClose()
{
    closeDue_ = false;
    ws_.async_close(websocket::close_reason(closeCode_),
                    [self = shared_from_this()](const beast::error_code&) { self->Drop(); });
}

void ConsoleWsSession::Drop()
{
    push_.cancel();
    beast::get_lowest_layer(ws_).close();
}

void ConsoleWsSession::OnAccepted(const beast::error_code& e)
{
    if (closed_ || context_->stopped) return;
    if (e) return Close();
    request_ = BeastRequest();
    open_ = true;
    windowStart_ = Clock::now();
    try {
        context_->live->OnOpen(id_, upgrade_, &out_);
    } catch (...) {
        return Close();
    }
    upgrade_ = console::HttpRequest();
    Enqueue();
    if (closed_) return;
    Read();
    ArmPush();
}

void ConsoleWsSession::Read()
{
    ws_.async_read(in_, [self = shared_from_this()](const beast::error_code& e, std::size_t) { self->OnMessage(e); });
}

void ConsoleWsSession::OnMessage(const beast::error_code& e)
{
    if (closed_ || context_->stopped) return;
    if (e) return Close();  // closed by the client, timed out, too long
    if (!WithinMessageRate()) return CloseWithReason(websocket::close_code::policy_error);
    if (ws_.got_text()) {
        const std::string_view text(static_cast<const char*>(in_.data().data()), in_.size());
        try {
            context_->live->OnMessage(id_, text, &out_);
        } catch (...) {
            return Close();
        }
    }
    in_.consume(in_.size());
    Enqueue();
    if (!closed_) Read();
}

bool ConsoleWsSession::WithinMessageRate()
{
    const Clock::time_point now = Clock::now();
    if (now - windowStart_ >= std::chrono::seconds(1)) {
        windowStart_ = now;
        windowMessages_ = 0;
    }
    return ++windowMessages_ <= context_->options.liveMessagesPerSecond;
}

void ConsoleWsSession::Enqueue()
{
    for (std::string& message : out_) {
        queuedBytes_ += message.size();
        queue_.push_back(std::move(message));
    }
    out_.clear();
    if (queuedBytes_ > context_->options.liveQueueLimit) return CloseWithReason(websocket::close_code::too_big);
    if (!writing_) WriteNext();
}

void ConsoleWsSession::WriteNext()
{
    if (queue_.empty()) {
        writing_ = false;
        return;
    }
    writing_ = true;
    writeSince_ = Clock::now();
    ws_.text(true);
    ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](const beast::error_code& e, std::size_t) {
        if (self->closed_) {
            if (self->closeDue_ && !e) self->SendClose();
            return;
        }
        if (self->context_->stopped) return;
        if (e) return self->Close();
        self->queuedBytes_ -= self->queue_.front().size();
        self->queue_.pop_front();
        self->WriteNext();
    });
}

void ConsoleWsSession::ArmPush()
{
    push_.expires_after(context_->options.pushInterval);
    push_.async_wait([self = shared_from_this()](const beast::error_code& e) {
        if (e || self->closed_ || self->context_->stopped) return;
        self->OnPush();
    });
}

void ConsoleWsSession::OnPush()
{
    if (writing_ && Clock::now() - writeSince_ > context_->options.idleTimeout) return Close();
    if (queue_.empty()) {
        try {
            context_->live->Poll(id_, &out_);
        } catch (...) {
            return Close();
        }
        Enqueue();
        if (closed_) return;
    }
    ArmPush();
}

}  // namespace program
}  // namespace bridge
