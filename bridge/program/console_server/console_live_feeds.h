// The live handler of the console's server over the console's core: each
// session is a console::LiveFeed, admitted by Api::CheckUpgrade. A poll
// sends the feed's events and at most one frame message (the server polls at
// most 30 times a second, so at most 30 frame updates a second per client),
// and the status once a second.
#pragma once
#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "console/api.h"
#include "console/console_model.h"
#include "console/live_feed.h"
#include "program/console_server/console_handler.h"

namespace bridge {
namespace program {

class ConsoleLiveFeeds : public ConsoleLiveHandler {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    ConsoleLiveFeeds(console::Api& api, console::ConsoleModel& model, Clock now = std::chrono::steady_clock::now)
        : api_(api), model_(model), now_(std::move(now))
    {
    }

    bool Admit(const HttpRequest& upgrade, HttpResponse* refusal) override;
    void OnOpen(LiveSessionId session, const HttpRequest& upgrade, std::vector<std::string>* send) override;
    void OnMessage(LiveSessionId session, std::string_view text, std::vector<std::string>* send) override;
    void Poll(LiveSessionId session, std::vector<std::string>* send) override;
    void OnClose(LiveSessionId session) override;

    size_t Sessions() const { return feeds_.size(); }

private:
    struct Session {
        console::LiveFeed feed;
        std::chrono::steady_clock::time_point statusDue;
    };

    console::Api& api_;
    console::ConsoleModel& model_;
    Clock now_;
    std::map<LiveSessionId, Session> feeds_;
};

}  // namespace program
}  // namespace bridge
