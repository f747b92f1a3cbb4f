// The console's side of the interfaces' output: a local layer for every
// interface the program drives (local_output.h), laid over the network's
// merge by the router, and the blackout over all of them. Made only when the
// console is configured; used on the I/O thread only.
#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "program/local_output.h"
#include "program/router.h"
#include "program/routes.h"

namespace bridge {
namespace program {

class ConsoleOutputs {
public:
    ConsoleOutputs(Routes& routes, Router& router) : routes_(routes), router_(router) {}

    // Before the links start: a layer for each of the routes' links, laid
    // into its route, and each link's input kept for the console.
    void Attach();
    // A link the routes made later (an interface plugged in while the
    // console runs), before it starts; no route feeds it.
    void Add(InterfaceLink* link);

    // The output of interface `id`; null when the program does not drive it.
    LocalOutput* Find(std::string_view id);
    // Every interface's, in the order they were added.
    size_t Count() const { return entries_.size(); }
    LocalOutput& At(size_t i) { return *entries_[i].out; }
    const LocalOutput& At(size_t i) const { return *entries_[i].out; }

    // The layer of `id` changed: its frame is made anew and offered.
    void Renew(std::string_view id);
    bool Blackout() const { return blackout_; }
    void SetBlackout(bool on);

private:
    struct Entry {
        std::unique_ptr<LocalOutput> out;
        long route = -1;  // the route feeding the link, -1 for none
    };

    void Renew(Entry& e);

    Routes& routes_;
    Router& router_;
    bool blackout_ = false;
    std::vector<Entry> entries_;
};

}  // namespace program
}  // namespace bridge
