// What the console's transport hands on: each HTTP request to a request
// handler, and each live (WebSocket) session's life and messages to a live
// handler. Both run on the event loop, one call at a time; the transport
// never holds a request or message beyond the call.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/http_types.h"

namespace bridge {
namespace program {

using console::HttpRequest;
using console::HttpResponse;

// Answers one request (pages and /api/).
using ConsoleRequestHandler = std::function<HttpResponse(const HttpRequest&)>;

// A live session's number, unique for the server's life.
using LiveSessionId = uint64_t;

// The live feed's side of /api/live. Each call may append whole text messages
// to `send`, which the session sends in order.
class ConsoleLiveHandler {
public:
    virtual ~ConsoleLiveHandler() = default;
    // Whether an upgrade request may open a session (Origin and token, as for
    // a changing request); when not, `refusal` is what it is answered.
    virtual bool Admit(const HttpRequest& upgrade, HttpResponse* refusal) = 0;
    // A session opened by `upgrade`; its first messages (the hello).
    virtual void OnOpen(LiveSessionId session, const HttpRequest& upgrade, std::vector<std::string>* send) = 0;
    // One text message from the client.
    virtual void OnMessage(LiveSessionId session, std::string_view text, std::vector<std::string>* send) = 0;
    // Asked at most 30 times a second while the session's earlier messages
    // are sent: what changed since. Nothing appended, nothing sent.
    virtual void Poll(LiveSessionId session, std::vector<std::string>* send) = 0;
    // The session ended (either side, or the server stopped); no call for it
    // follows.
    virtual void OnClose(LiveSessionId session) = 0;
};

}  // namespace program
}  // namespace bridge
