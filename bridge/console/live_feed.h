// One WebSocket client of /api/live, without the socket: what it asked for
// and what it was last sent, so that the transport only moves text. Messages
// are one JSON object each (docs/console.md has them all).
//
// The transport, per connection, after CheckUpgrade (api.h) accepted it:
//   - sends Hello() first;
//   - hands every text message to Receive() and sends back what it returns,
//     if anything (an error; the connection stays);
//   - on its frame timer (every 1/30 s), once the previous write is done:
//     TakeEvents() then TakeFrames(model, 1, ...), and sends what they gave;
//   - once a second sends StatusMessage(model).
// A feed compares the model's current frames with the ones it last sent, so
// a slow client is sent only the newest state, never a backlog.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "common/frame.h"
#include "console/console_model.h"

namespace bridge {
namespace console {

enum class FrameDirection : uint8_t { Output, Input };

class LiveFeed {
public:
    // `canControl`: the client's token may change things (UpgradeCheck);
    // `peer`: its address, for the log.
    LiveFeed(bool canControl, std::string peer) : canControl_(canControl), peer_(std::move(peer)) {}

    // {"type":"hello","can_control":bool}
    std::string Hello() const;
    // One message from the client: subscribe replaces what this feed sends;
    // set, release and blackout change the model, checked as the HTTP routes
    // check them. Returns {"type":"error","error":reason} for a refused
    // message, "" otherwise.
    std::string Receive(std::string_view text, ConsoleModel& model);
    // Appends {"type":"blackout","on":bool} when the blackout changed since
    // the last call (and at the first call), and {"type":"local",...} for each
    // subscribed interface whose layer changed (and for each one just
    // subscribed).
    void TakeEvents(ConsoleModel& model, std::vector<std::string>* out);
    // Appends at most `limit` frame messages, for subscribed frames that
    // differ from what this client was last sent: the whole frame the first
    // time after a subscribe and when its size changed, else the changed
    // slots only. A frame not there yet (no input received) is skipped. Each
    // call starts after the frame the last one sent, so with a small limit
    // every subscribed frame gets its turn.
    void TakeFrames(const ConsoleModel& model, size_t limit, std::vector<std::string>* out);
    // {"type":"status","status":{...}}, the same record as /api/status.
    static std::string StatusMessage(const ConsoleModel& model);

    bool CanControl() const { return canControl_; }

private:
    struct Stream {
        std::string id;
        FrameDirection direction = FrameDirection::Output;
        bool sent = false;
        Frame last;  // as this client was last sent it
    };
    struct Watched {
        std::string id;
        bool sent = false;
        uint64_t generation = 0;
    };

    std::string Subscribe(const nlohmann::json& message, const ConsoleModel& model);
    std::string Act(const std::string& type, const nlohmann::json& message, ConsoleModel& model);
    bool FrameMessage(const ConsoleModel& model, Stream& stream, std::string* message) const;

    bool canControl_;
    std::string peer_;
    std::vector<Stream> streams_;
    std::vector<Watched> watched_;
    size_t next_ = 0;  // the stream TakeFrames looks at first
    bool blackoutSent_ = false;
    bool blackout_ = false;
};

}  // namespace console
}  // namespace bridge
