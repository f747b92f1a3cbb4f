#include "program/console_outputs.h"

namespace bridge {
namespace program {

namespace {

const Frame kNoNetwork;

}  // namespace

void ConsoleOutputs::Attach()
{
    for (const auto& link : routes_.Links()) Add(link.get());
    std::vector<Route>& all = routes_.All();
    for (size_t i = 0; i < all.size(); ++i) {
        for (Entry& e : entries_) {
            if (e.out->link != all[i].link) continue;
            e.route = static_cast<long>(i);
            all[i].local = e.out.get();
        }
    }
}

void ConsoleOutputs::Add(InterfaceLink* link)
{
    Entry e;
    e.out.reset(new LocalOutput);
    e.out->link = link;
    e.out->blackout = &blackout_;
    link->KeepInput();
    entries_.push_back(std::move(e));
}

LocalOutput* ConsoleOutputs::Find(std::string_view id)
{
    for (Entry& e : entries_) {
        if (e.out->link->Id() == id) return e.out.get();
    }
    return nullptr;
}

void ConsoleOutputs::Renew(std::string_view id)
{
    for (Entry& e : entries_) {
        if (e.out->link->Id() == id) Renew(e);
    }
}

void ConsoleOutputs::SetBlackout(bool on)
{
    if (on == blackout_) return;
    blackout_ = on;
    for (Entry& e : entries_) Renew(e);
}

// A routed link goes through the router, which keeps its pacing (a busy
// link is renewed when ready); a link no route feeds has no ready handler,
// so its offers are always taken, the newest kept.
void ConsoleOutputs::Renew(Entry& e)
{
    e.out->changed = true;
    if (e.route >= 0) {
        router_.Renew(static_cast<size_t>(e.route));
    } else {
        ForwardLocal(*e.out, kNoNetwork);
    }
}

}  // namespace program
}  // namespace bridge
