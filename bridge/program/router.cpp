#include "program/router.h"

#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>
#include <string>

#include "output/show_layer.h"
#include "program/net.h"
#include "program/state_file.h"

namespace bridge {
namespace program {

namespace {

uint32_t Ipv4Of(const asio::ip::udp::endpoint& from)
{
    return from.address().is_v4() ? from.address().to_v4().to_uint() : 0;
}

}  // namespace

void Router::Index()
{
    indexed_ = true;
    std::vector<Route>& all = routes_.All();
    due_.reserve(all.size());
    isDue_.assign(all.size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
        route::UniverseIndex& index = all[i].sacn ? sacnIndex_ : artnetIndex_;
        if (!index.Add(all[i].mapping.universe, i)) indexComplete_ = false;
    }
}

// A data packet of a universe no route takes is dropped from its header; a
// mapped one goes to its route alone; synchronisation packets to every sACN
// route (their merges tell which sources they sync). With the console every
// data packet is noted first, from its header too, and discovery packets go
// to the network table.
void Router::OnSacn(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from)
{
    if (!indexed_) Index();
    uint16_t universe = 0;
    const bool peeked = (indexComplete_ || seen_ != nullptr) && sacn::PeekUniverse(data, size, &universe);
    if (peeked && seen_ != nullptr) seen_->OnSacnData(data, universe, Ipv4Of(from), NowMillis());
    if (peeked && indexComplete_ && sacnIndex_.Find(universe) == route::UniverseIndex::kNone &&
        (watch_ == nullptr || !watch_->WatchesSacn(universe))) {
        ++counters_.sacnNotOurs;
        return;
    }
    sacn::Packet packet;
    const sacn::Drop drop = sacn::Decode(data, size, &packet);
    if (drop != sacn::Drop::None) {
        ++counters_.sacnDrops[static_cast<size_t>(drop)];
        ++counters_.sacnMalformed;
        return;
    }
    const Millis now = NowMillis();
    if (packet.kind == sacn::Kind::Discovery) {
        if (seen_ != nullptr) seen_->OnSacnDiscovery(packet.discovery, Ipv4Of(from), now);
        return;
    }
    if (watch_ != nullptr && packet.kind == sacn::Kind::Data && watch_->WatchesSacn(packet.data.universe)) {
        watch_->OnSacnData(packet.data, now);
    }
    // Whatever decodes as a data packet peeked as one, of a mapped universe.
    const uint16_t found = indexComplete_ && packet.kind == sacn::Kind::Data ? sacnIndex_.Find(packet.data.universe)
                                                                             : route::UniverseIndex::kNone;
    if (found != route::UniverseIndex::kNone) {
        TakeSacnData(found, packet.data, now);
        return;
    }
    std::vector<Route>& all = routes_.All();
    for (size_t i = 0; i < all.size(); ++i) {
        if (!all[i].sacn) continue;
        if (packet.kind == sacn::Kind::Data && packet.data.universe == all[i].mapping.universe) {
            TakeSacnData(i, packet.data, now);
        } else if (packet.kind == sacn::Kind::Sync) {
            all[i].sacn->OnSync(packet.sync, now);
            Later(i);
        }
    }
}

// Only a sync address the merge now follows is joined: other packets could
// fill the short list with addresses no source of this universe uses, and it
// is left once none names it.
void Router::TakeSacnData(size_t index, const sacn::DataPacket& data, Millis now)
{
    Route& r = routes_.All()[index];
    const uint16_t address = data.syncAddress;
    if (r.sacn->OnData(data, now) && address != 0 && r.sacn->NamesSync(address)) onSyncNamed_(address);
    Later(index);
}

// An ArtDmx of a Port-Address no route takes is dropped from its header; a
// mapped one goes to its route alone; ArtSync to every Art-Net route. With
// the console every ArtDmx is noted first, from its header.
void Router::OnArtnet(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from)
{
    if (!indexed_) Index();
    uint16_t portAddress = 0;
    const bool peeked = (indexComplete_ || seen_ != nullptr) && artnet::PeekPortAddress(data, size, &portAddress);
    if (peeked && seen_ != nullptr) seen_->OnArtDmx(Ipv4Of(from), portAddress, NowMillis());
    if (peeked && indexComplete_ && artnetIndex_.Find(portAddress) == route::UniverseIndex::kNone &&
        (watch_ == nullptr || !watch_->WatchesArtnet(portAddress))) {
        ++counters_.artnetNotOurs;
        return;
    }
    artnet::Packet packet;
    const artnet::Drop drop = artnet::Decode(data, size, &packet);
    if (drop != artnet::Drop::None) {
        ++counters_.artnetDrops[static_cast<size_t>(drop)];
        // Other nodes' packets (ArtPollReply, ...) are well-formed, only
        // not for the bridge: counted by reason, not as malformed.
        if (drop != artnet::Drop::OpCode) ++counters_.artnetMalformed;
        return;
    }
    if (packet.kind == artnet::Kind::Poll) {
        onPoll_(packet.poll, from);
        return;
    }
    const Millis now = NowMillis();
    const uint32_t ip = Ipv4Of(from);
    if (watch_ != nullptr && packet.kind == artnet::Kind::Dmx && watch_->WatchesArtnet(packet.dmx.portAddress)) {
        watch_->OnArtDmx(ip, packet.dmx, now);
    }
    // Whatever decodes as an ArtDmx peeked as one, of a mapped Port-Address.
    const uint16_t found = indexComplete_ && packet.kind == artnet::Kind::Dmx
                               ? artnetIndex_.Find(packet.dmx.portAddress)
                               : route::UniverseIndex::kNone;
    if (found != route::UniverseIndex::kNone) {
        Route& r = routes_.All()[found];
        r.artnet->OnDmx(ip, packet.dmx, now);
        Later(found);
        return;
    }
    std::vector<Route>& all = routes_.All();
    for (size_t i = 0; i < all.size(); ++i) {
        Route& r = all[i];
        if (!r.artnet) continue;
        if (packet.kind == artnet::Kind::Dmx) r.artnet->OnDmx(ip, packet.dmx, now);
        if (packet.kind == artnet::Kind::Sync) r.artnet->OnSync(ip, now);
        Later(i);
    }
}

void Router::Tick(Millis now)
{
    if (seen_ != nullptr) seen_->Forget(now);
    if (watch_ != nullptr) watch_->Tick(now);
    for (Route& r : routes_.All()) {
        if (r.sacn) r.sacn->Tick(now);
        if (r.artnet) r.artnet->Tick(now);
        Forward(r);
        LogEvents(r);
    }
}

void Router::Later(size_t index)
{
    if (!askFlush_) {
        Forward(routes_.All()[index]);
        return;
    }
    if (isDue_[index] == 0) {
        isDue_[index] = 1;
        due_.push_back(index);
    }
    if (flushAsked_) return;
    flushAsked_ = true;
    askFlush_();
}

void Router::Flush()
{
    flushAsked_ = false;
    std::vector<Route>& all = routes_.All();
    for (const size_t index : due_) {
        isDue_[index] = 0;
        Forward(all[index]);
    }
    due_.clear();
}

void Router::Ready(const std::vector<size_t>& routes)
{
    std::vector<Route>& all = routes_.All();
    for (const size_t index : routes) {
        if (all[index].waiting) Forward(all[index]);
    }
}

void Router::Advance(size_t index)
{
    Route& r = routes_.All()[index];
    r.loss.due = true;
    Forward(r);
}

// Hands a renewed merge to the interface, or tells it the sources are gone,
// through the route's loss behaviour and, with the console, the interface's
// local layer. Nothing is merged while the interface cannot take the frame.
void Router::Forward(Route& r)
{
    if (r.link->Busy()) {
        r.waiting = true;
        return;
    }
    r.waiting = false;
    const uint64_t serial = r.sacn ? r.sacn->OutputSerial() : r.artnet->OutputSerial();
    const bool fresh = serial != r.offeredSerial || r.play.changed;
    if (!fresh && !r.loss.due && (r.local == nullptr || !r.local->changed)) return;
    const Millis now = NowMillis();
    // Taken again when not offered (a busy link): the same frame, or the
    // same loss, changes nothing the second time.
    if (fresh) TakeMerge(r.loss, NetworkAndShows(r), now);
    if (!OfferLoss(r, now)) {
        r.waiting = true;
        r.loss.due = true;
        return;
    }
    r.offeredSerial = serial;
    r.play.changed = false;
    AfterLoss(r, now);
}

// A show playing as a source of the universe is one more source of its merge.
const Frame& Router::NetworkAndShows(Route& r)
{
    const Frame& merge = r.sacn ? r.sacn->Output() : r.artnet->Output();
    if (!r.play.active) return merge;
    output::NetworkLook look;
    look.frame = &merge;
    look.slotPriorities = r.sacn ? r.sacn->SlotPriorities() : nullptr;
    look.flatPriority = output::kArtnetPriority;
    output::LayShow(look, r.play.frame, r.play.priority, &r.play.mixed);
    return r.play.mixed;
}

bool Router::OfferLoss(Route& r, Millis now)
{
    MakeLossFrame(r.loss, now);
    const Frame& frame = r.loss.frame;
    if (r.local != nullptr) {
        if (!ForwardLocal(*r.local, frame)) return false;
        if (onShown_ && r.local->out.size != 0) onShown_(static_cast<size_t>(&r - routes_.All().data()), r.local->out);
        return true;
    }
    if (frame.size != 0) {
        r.sourcesGone = false;
        // Not taken: offered again, made anew, when the link is ready.
        if (!r.link->Offer(frame)) return false;
        r.shown = frame;
        if (onShown_) onShown_(static_cast<size_t>(&r - routes_.All().data()), frame);
    } else if (!r.sourcesGone) {
        r.sourcesGone = true;
        r.link->SourcesGone();
    }
    return true;
}

// The log's line for a change of the loss behaviour, and its next wake.
void Router::AfterLoss(Route& r, Millis now)
{
    const std::string line = LossChangeLine(r.loss);
    if (!line.empty()) std::fprintf(stderr, "vexa bridge: %s: %s\n", MappingName(r.mapping).c_str(), line.c_str());
    Millis at = 0;
    if (onLossWake_ && LossWakeAt(r.loss, now, &at)) onLossWake_(static_cast<size_t>(&r - routes_.All().data()), at);
}

void Router::LogEvents(Route& r)
{
    merge::SourceEvent e;
    while (r.sacn ? r.sacn->PopEvent(&e) : r.artnet->PopEvent(&e)) {
        // A name from the network is escaped: it cannot end the line or forge another.
        const std::string who =
            r.sacn ? LogQuoted(e.name) + " (" + CidText(e.cid) + ")" : asio::ip::address_v4(e.ip).to_string();
        // sACN's synchronisation is per source, Art-Net's per port.
        const bool aboutSource =
            r.sacn || (e.kind != merge::EventKind::SyncFallback && e.kind != merge::EventKind::SyncResumed);
        std::fprintf(stderr, "vexa bridge: %s: %s%s%s\n", MappingName(r.mapping).c_str(), merge::EventName(e.kind),
                     aboutSource ? " " : "", aboutSource ? who.c_str() : "");
    }
}

}  // namespace program
}  // namespace bridge
