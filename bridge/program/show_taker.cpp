/*
 * Decodes datagrams, finds the route of their universe, feeds that route's merger and passes
 * changed merges to the show writer. OnSacn, OnArtnet and Tick all end in Keep, which compares the
 * merger's output serial with the one last written. The writer's first failure stays in result_:
 * merging goes on after it, but nothing more is written.
 */
#include "program/show_taker.h"

#include <utility>

namespace bridge {
namespace program {

ShowTaker::ShowTaker(Routes& routes, show::ShowWriter& writer)
    : routes_(routes.All()), writer_(writer), kept_(routes.All().size(), 0)
{
    // A route's position is its number throughout: the indexes return it, kept_ is addressed by it
    // and the writer receives it as the universe.
    for (size_t i = 0; i < routes_.size(); ++i) {
        route::UniverseIndex& index = routes_[i].sacn ? sacnIndex_ : artnetIndex_;
        index.Add(routes_[i].mapping.universe, i);
    }
}

void ShowTaker::OnSacn(const uint8_t* data, size_t size, Millis millis, show::Ticks now)
{
    uint16_t universe = 0;
    // Drops unrecorded universes before the cost of a full decode. A datagram whose universe
    // cannot be peeked goes on to Decode.
    if (sacn::PeekUniverse(data, size, &universe) && sacnIndex_.Find(universe) == route::UniverseIndex::kNone) {
        ++counters_.dropped;
        return;
    }
    sacn::Packet packet;
    if (sacn::Decode(data, size, &packet) != sacn::Drop::None || packet.kind == sacn::Kind::Discovery) {
        ++counters_.dropped;
        return;
    }
    if (packet.kind == sacn::Kind::Sync) {
        // Every universe's merge tells which of its sources the packet syncs.
        for (size_t i = 0; i < routes_.size(); ++i) {
            if (!routes_[i].sacn) continue;
            routes_[i].sacn->OnSync(packet.sync, millis);
            Keep(i, now);
        }
        return;
    }
    const uint16_t index = sacnIndex_.Find(packet.data.universe);
    if (index == route::UniverseIndex::kNone) {
        ++counters_.dropped;
        return;
    }
    ++counters_.datagrams;
    merge::SacnMerger& merger = *routes_[index].sacn;
    const uint16_t address = packet.data.syncAddress;
    // OnData must run first, so that NamesSync is asked about the levels just taken. Address 0
    // means the source uses no synchronization.
    if (merger.OnData(packet.data, millis) && address != 0 && merger.NamesSync(address) && onSyncNamed_) {
        onSyncNamed_(address);
    }
    Keep(index, now);
}

void ShowTaker::OnArtnet(const uint8_t* data, size_t size, uint32_t ip, Millis millis, show::Ticks now)
{
    artnet::Packet packet;
    if (artnet::Decode(data, size, &packet) != artnet::Drop::None) {
        ++counters_.dropped;
        return;
    }
    if (packet.kind == artnet::Kind::Sync) {
        for (size_t i = 0; i < routes_.size(); ++i) {
            if (!routes_[i].artnet) continue;
            routes_[i].artnet->OnSync(ip, millis);
            Keep(i, now);
        }
        return;
    }
    const uint16_t index =
        packet.kind == artnet::Kind::Dmx ? artnetIndex_.Find(packet.dmx.portAddress) : route::UniverseIndex::kNone;
    if (index == route::UniverseIndex::kNone) {
        ++counters_.dropped;
        return;
    }
    ++counters_.datagrams;
    routes_[index].artnet->OnDmx(ip, packet.dmx, millis);
    Keep(index, now);
}

void ShowTaker::Tick(Millis millis, show::Ticks now)
{
    for (size_t i = 0; i < routes_.size(); ++i) {
        if (routes_[i].sacn) routes_[i].sacn->Tick(millis);
        if (routes_[i].artnet) routes_[i].artnet->Tick(millis);
        // Kept before the writer's own tick, so a source lost at this tick is in the show by then.
        Keep(i, now);
    }
    if (result_ == show::WriteResult::Ok) result_ = writer_.Tick(now);
}

void ShowTaker::Keep(size_t index, show::Ticks now)
{
    if (result_ != show::WriteResult::Ok) return;
    const Route& r = routes_[index];
    const uint64_t serial = r.sacn ? r.sacn->OutputSerial() : r.artnet->OutputSerial();
    // An unchanged serial means an unchanged merge: ten datagrams that leave it at 7 add nothing
    // to the show.
    if (serial == kept_[index]) return;
    kept_[index] = serial;
    result_ = writer_.Add(now, index, r.sacn ? r.sacn->Output() : r.artnet->Output());
}

}  // namespace program
}  // namespace bridge
