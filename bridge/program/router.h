// Decodes the datagrams received and routes them to the mergers, hands the
// merged frames to the interfaces, runs the mergers' loss timers and logs
// their events. ArtPoll and the sync universes sources name go to the
// handlers set at wiring.
//
// A datagram only updates its merge's sources and marks the route due; the
// merge of the slots runs, and its frame goes to the interface, once per
// route in Flush, which the program runs after the datagrams at hand (the
// next turn of the event loop). Many sources' packets of one universe
// received together so cost one merge and one frame offered. While the
// interface cannot take a frame (its link is busy) nothing is merged for it:
// Ready, when the link's buffer is back, merges what came meanwhile once.
#pragma once
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "artnet/artnet_packet.h"
#include "program/net.h"
#include "program/network_seen.h"
#include "program/routes.h"
#include "program/universe_watch.h"
#include "route/universe_index.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

// Datagrams not taken, by reason; the malformed ones counted also in total
// (Art-Net's other op codes are well-formed, only not for the bridge).
struct RouterCounters {
    uint64_t sacnDrops[static_cast<size_t>(sacn::Drop::Count)] = {};
    uint64_t artnetDrops[static_cast<size_t>(artnet::Drop::Count)] = {};
    uint64_t sacnMalformed = 0;
    uint64_t artnetMalformed = 0;
    // sACN data packets and ArtDmx of universes no route takes, dropped from
    // their header alone (never decoded, so never counted as malformed).
    uint64_t sacnNotOurs = 0;
    uint64_t artnetNotOurs = 0;
};

class Router {
public:
    using PollHandler = std::function<void(const artnet::PollPacket& poll, const asio::ip::udp::endpoint& from)>;
    using SyncHandler = std::function<void(uint16_t syncAddress)>;
    using FlushRequest = std::function<void()>;
    // Route `index` is to be forwarded again at `at` (its loss behaviour
    // fades or waits) by a call of Advance then.
    using LossWake = std::function<void(size_t index, Millis at)>;

    explicit Router(Routes& routes) : routes_(routes) {}

    void HandPollsTo(PollHandler handle) { onPoll_ = std::move(handle); }
    // Called for each data packet a merge took that names a sync address
    // the merge now follows.
    void HandSyncNamesTo(SyncHandler handle) { onSyncNamed_ = std::move(handle); }
    // Called when a datagram leaves a route due and no flush is asked for
    // yet: the caller runs Flush soon, on this thread. Without it each
    // datagram is flushed at once.
    void HandFlushRequestsTo(FlushRequest request) { askFlush_ = std::move(request); }

    // Without it a route's loss behaviour only changes with the merges and
    // the 100 ms ticks.
    void HandLossWakesTo(LossWake wake) { onLossWake_ = std::move(wake); }

    // With the console: every sACN data packet, universe discovery packet
    // and ArtDmx received, of a mapped universe or not, is noted in `seen`
    // (the program's, outliving the router; its Forget runs at each Tick).
    // Null, as without a console, notes nothing.
    void SeeNetworkWith(NetworkSeen* seen) { seen_ = seen; }

    // Called with each frame an interface took from a route (the route's
    // number), as it went out: the bridge's recording.
    void HandShownTo(std::function<void(size_t index, const Frame& frame)> shown) { onShown_ = std::move(shown); }

    // Null (the default) watches nothing; outlives the router.
    void WatchWith(UniverseWatch* watch) { watch_ = watch; }

    // `from` is the sender, noted as the source's address.
    void OnSacn(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from);
    void OnSacn(const uint8_t* data, size_t size) { OnSacn(data, size, asio::ip::udp::endpoint()); }
    void OnArtnet(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from);
    // The mergers' loss timers, then what they renewed or logged.
    void Tick(Millis now);
    // Merges the routes datagrams left due and hands their frames on.
    void Flush();
    // The link of these routes can take a frame again: the newest merge of
    // each one that waited goes to it.
    void Ready(const std::vector<size_t>& routes);
    // The console's layer or blackout of the route numbered `index` changed,
    // or a show playing on it:
    // its frame is made anew and offered (when the link is ready).
    void Renew(size_t index) { Forward(routes_.All()[index]); }
    // The time of the route numbered `index` has come (LossWake): its loss
    // behaviour's frame for now is offered (when the link is ready).
    void Advance(size_t index);

    const RouterCounters& Counters() const { return counters_; }

private:
    void Index();
    // A data packet to the sACN route numbered `index`.
    void TakeSacnData(size_t index, const sacn::DataPacket& data, Millis now);
    // The route numbered `index` is due for Flush.
    void Later(size_t index);
    void Forward(Route& r);
    // The merge, or with shows playing on the route the merge and the show.
    static const Frame& NetworkAndShows(Route& r);
    // The loss behaviour's frame for now to the link, as the merge's was.
    bool OfferLoss(Route& r, Millis now);
    void AfterLoss(Route& r, Millis now);
    static void LogEvents(Route& r);

    Routes& routes_;
    PollHandler onPoll_;
    SyncHandler onSyncNamed_;
    FlushRequest askFlush_;
    LossWake onLossWake_;
    std::function<void(size_t, const Frame&)> onShown_;
    NetworkSeen* seen_ = nullptr;
    UniverseWatch* watch_ = nullptr;
    bool flushAsked_ = false;
    // The routes due, in the order they became due, and which are (sized at
    // Index: no allocation per datagram).
    std::vector<size_t> due_;
    std::vector<uint8_t> isDue_;
    RouterCounters counters_;
    // Universe (sACN) or Port-Address (Art-Net) to route number, filled from
    // the routes at the first datagram (they are made before any comes).
    route::UniverseIndex sacnIndex_{sacn::kMaxUniverse + 1};
    route::UniverseIndex artnetIndex_{artnet::kMaxPortAddress + 1};
    bool indexed_ = false;
    // Every route in the index: false only for more routes than it numbers,
    // when every datagram is decoded and the routes walked.
    bool indexComplete_ = true;
};

}  // namespace program
}  // namespace bridge
