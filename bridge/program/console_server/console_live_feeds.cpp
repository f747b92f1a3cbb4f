#include "program/console_server/console_live_feeds.h"

#include <utility>

namespace bridge {
namespace program {

namespace {

constexpr std::chrono::seconds kStatusEvery{1};
// Frame messages a poll may send for one client.
constexpr size_t kFramesPerPoll = 1;

}  // namespace

bool ConsoleLiveFeeds::Admit(const HttpRequest& upgrade, HttpResponse* refusal)
{
    console::UpgradeCheck check = api_.CheckUpgrade(upgrade);
    if (!check.accepted) *refusal = std::move(check.refusal);
    return check.accepted;
}

// The upgrade is looked at again for the client's role: between Admit and
// the end of the handshake other sessions may have been admitted.
void ConsoleLiveFeeds::OnOpen(LiveSessionId session, const HttpRequest& upgrade, std::vector<std::string>* send)
{
    const console::UpgradeCheck check = api_.CheckUpgrade(upgrade);
    auto added =
        feeds_.emplace(session, Session{console::LiveFeed(check.accepted && check.canControl, upgrade.peer), now_()});
    send->push_back(added.first->second.feed.Hello());
}

void ConsoleLiveFeeds::OnMessage(LiveSessionId session, std::string_view text, std::vector<std::string>* send)
{
    auto found = feeds_.find(session);
    if (found == feeds_.end()) return;
    std::string answer = found->second.feed.Receive(text, model_);
    if (!answer.empty()) send->push_back(std::move(answer));
}

void ConsoleLiveFeeds::Poll(LiveSessionId session, std::vector<std::string>* send)
{
    auto found = feeds_.find(session);
    if (found == feeds_.end()) return;
    Session& s = found->second;
    s.feed.TakeEvents(model_, send);
    s.feed.TakeFrames(model_, kFramesPerPoll, send);
    const auto now = now_();
    if (now >= s.statusDue) {
        send->push_back(console::LiveFeed::StatusMessage(model_));
        s.statusDue = now + kStatusEvery;
    }
}

void ConsoleLiveFeeds::OnClose(LiveSessionId session) { feeds_.erase(session); }

}  // namespace program
}  // namespace bridge
