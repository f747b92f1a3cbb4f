// The routes from the network to the interfaces (one merge each), the
// interface links they feed and the input senders of the interfaces whose
// input goes to the network. Made once at start; the parts on the I/O
// thread share them.
#pragma once
#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "merge/artnet_merger.h"
#include "merge/sacn_merger.h"
#include "program/config.h"
#include "program/input_sender.h"
#include "program/interface_link.h"
#include "program/local_output.h"
#include "program/net.h"
#include "program/network_setup.h"
#include "program/route_loss.h"
#include "program/status_model.h"

namespace bridge {
namespace program {

// The shows played as sources of a route's universe (show_players.h): the
// frame of the one that leads (the highest priority; of equals, the one
// started last), laid over the network's merge by priority.
struct RoutePlay {
    bool active = false;
    bool changed = false;  // to be merged again
    uint8_t priority = 0;
    Frame frame;
    Frame mixed;  // the network's merge with the show over it
};

struct Route {
    Mapping mapping;
    std::unique_ptr<merge::SacnMerger> sacn;
    std::unique_ptr<merge::ArtnetMerger> artnet;
    InterfaceLink* link = nullptr;
    uint64_t offeredSerial = 0;
    bool sourcesGone = true;
    // The interface could not take the newest merge: merged and offered
    // again when its link is ready.
    bool waiting = false;
    // With the console: the interface's local layer, laid over each merge
    // (local_output.h); null without a console.
    LocalOutput* local = nullptr;
    // What the interface shows when the sources are gone: its frames take
    // the merge's place under the local layer.
    RouteLoss loss;
    RoutePlay play;
    // Without the console: the frame the link took last (the interface's
    // output now; with the console it is local->out).
    Frame shown;
};

// Some interface's input goes to the network by `p`.
bool HasInput(const BridgeConfig& config, Protocol p);

InterfaceStatus InterfaceOf(const std::string& id, const LinkStatus& l);

class Routes {
public:
    explicit Routes(const BridgeConfig& config) : config_(config) {}

    void MakeRoutes();
    bool MakeInputs(asio::io_context& io, const NetworkSetup& network, std::string* error);
    // Before StartLinks: each link that feeds routes calls `ready` with their
    // numbers, on its writer thread, when it can take a frame again.
    void HandReadyTo(const std::function<void(const std::vector<size_t>*)>& ready);
    // A link of its own for interface `id` (the console's interfaces no
    // mapping names), or the one it has; started by StartLinks or, made
    // later, by the caller.
    InterfaceLink* AddLink(const std::string& id, const std::string& name) { return LinkFor(id, name); }
    void StartLinks();
    void StopLinks();

    // Some mapping receives `p`.
    bool Has(Protocol p) const;
    // The state of the interface: waiting, running or disconnected.
    std::string StateOf(const std::string& interfaceId);

    std::vector<Route>& All() { return routes_; }
    const std::vector<Route>& All() const { return routes_; }
    const std::vector<std::unique_ptr<InterfaceLink>>& Links() const { return links_; }
    size_t InputCount() const { return inputs_.size(); }

private:
    InterfaceLink* LinkFor(const std::string& id, const std::string& name);

    const BridgeConfig& config_;
    // The input senders outlive the links whose reader threads use them.
    std::vector<std::unique_ptr<InputSender>> inputs_;
    std::vector<std::unique_ptr<InterfaceLink>> links_;
    std::vector<Route> routes_;
    // Per link (same order), the routes it feeds.
    std::vector<std::vector<size_t>> feeds_;
};

}  // namespace program
}  // namespace bridge
