/*
 * Keeps recency-ordered tables of who sends what, and turns them into the console's view. Each
 * packet's CID or address is resolved to a slot number, which also indexes the parallel vectors
 * holding that sender's details and its own universe table. A universe table outlives the removal
 * of its owner, so NoteSource and NoteSender clear it when the slot is given out again. Walks go
 * from the latest seen to the oldest, which lets Fill and Forget stop early.
 */
#include "program/network_seen.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/utf8.h"
#include "program/config.h"
#include "program/state_file.h"

namespace bridge {
namespace program {

namespace {

// Brings a limit into 1 to 32767: 0 becomes 1 and 40000 becomes 32767.
size_t Bounded(size_t n) { return std::min<size_t>(std::max<size_t>(n, 1), 32767); }

NetworkSeenLimits BoundedLimits(NetworkSeenLimits limits)
{
    limits.sources = Bounded(limits.sources);
    limits.senders = Bounded(limits.senders);
    limits.universes = Bounded(limits.universes);
    return limits;
}

std::string AddressText(uint32_t ip)
{
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", static_cast<unsigned>(ip >> 24),
                  static_cast<unsigned>(ip >> 16 & 0xFF), static_cast<unsigned>(ip >> 8 & 0xFF),
                  static_cast<unsigned>(ip & 0xFF));
    return text;
}

// The table's universes seen within the time kept, ascending.
template <typename Table, typename Out>
void FillUniverses(const Table* table, Millis now, Millis keep, std::vector<Out>* out, Out (*make)(uint16_t))
{
    // No table means that this sender has had no universe noted yet; the output stays as it came.
    if (table == nullptr) return;
    std::vector<uint16_t> universes;
    universes.reserve(table->Size());
    for (int u = table->First(); u != Table::kNone; u = table->Next(u)) {
        const Millis seen = table->Seen(u);
        // A time later than `now` counts as fresh and is never subtracted. With keep 30000 and now
        // 50000, a universe seen at 20000 stays and one seen at 19999 ends the walk.
        if (now >= seen && now - seen > keep) break;  // the rest is older still
        universes.push_back(table->KeyOf(u));
    }
    // The walk yields universes by recency, so they are put in numeric order here.
    std::sort(universes.begin(), universes.end());
    out->reserve(universes.size());
    for (const uint16_t u : universes) out->push_back(make(u));
}

uint16_t SacnUniverse(uint16_t universe) { return universe; }

}  // namespace

NetworkSeen::NetworkSeen(const NetworkSeenLimits& limits)
    : limits_(BoundedLimits(limits)),
      sources_(limits_.sources),
      sourceInfo_(limits_.sources),
      sourceUniverses_(limits_.sources),
      senders_(limits_.senders),
      senderUniverses_(limits_.senders)
{
}

// The source's slot; `refresh` says that its name, address and priority are
// to be noted again (a new source, or one not noted for noteEvery).
int NetworkSeen::NoteSource(const sacn::Cid& cid, Millis now, bool* refresh)
{
    int slot = sources_.Find(cid);
    *refresh = slot == SeenSlots<sacn::Cid>::kNone || Due(sources_.Seen(slot), now);
    if (slot == SeenSlots<sacn::Cid>::kNone) {
        slot = sources_.Add(cid, now);
        // The slot may have belonged to another source, so its name, address, priority and
        // sentData are reset before anything is read from it.
        sourceInfo_[Index(slot)] = Source();
        if (sourceUniverses_[Index(slot)]) sourceUniverses_[Index(slot)]->Clear();
    } else if (*refresh) {
        // Touching only when due keeps frequent packets from reordering the table each time; the
        // stored time can therefore lag the latest packet by just under noteEvery.
        sources_.Touch(slot, now);
    }
    return slot;
}

int NetworkSeen::NoteSender(uint32_t ip, Millis now)
{
    int slot = senders_.Find(ip);
    if (slot == SeenSlots<uint32_t>::kNone) {
        slot = senders_.Add(ip, now);
        // Emptied rather than freed: the new sender must not inherit the old one's universes, and
        // the memory is used again.
        if (senderUniverses_[Index(slot)]) senderUniverses_[Index(slot)]->Clear();
    } else if (Due(senders_.Seen(slot), now)) {
        senders_.Touch(slot, now);
    }
    return slot;
}

void NetworkSeen::NoteUniverse(std::unique_ptr<Universes>& table, uint16_t universe, Millis now)
{
    // Made at the first universe, so slots that were never used cost no table.
    if (!table) table.reset(new Universes(limits_.universes));
    const int slot = table->Find(universe);
    if (slot == Universes::kNone) {
        table->Add(universe, now);
    } else if (Due(table->Seen(slot), now)) {
        table->Touch(slot, now);
    }
}

void NetworkSeen::OnSacnData(const uint8_t* datagram, uint16_t universe, uint32_t ip, Millis now)
{
    sacn::Cid cid;
    // Read at a fixed offset with no length check here, so the caller must have made sure that the
    // header is complete.
    std::memcpy(cid.bytes, datagram + sacn::layout::kCid, sacn::kCidBytes);
    bool refresh = false;
    const int slot = NoteSource(cid, now, &refresh);
    // A source known by its discovery takes its first data packet's details at once.
    Source& s = sourceInfo_[Index(slot)];
    // After a discovery packet `refresh` can be false while the priority has never been read;
    // sentData catches that case.
    if (refresh || !s.sentData) {
        CopyNameField(datagram + sacn::layout::kSourceName, sacn::kNameBytes, s.name, sizeof s.name);
        s.ip = ip;
        s.priority = datagram[sacn::layout::kPriority];
        s.sentData = true;
    }
    NoteUniverse(sourceUniverses_[Index(slot)], universe, now);
}

void NetworkSeen::OnSacnDiscovery(const sacn::DiscoveryPacket& packet, uint32_t ip, Millis now)
{
    bool refresh = false;
    const int slot = NoteSource(packet.cid, now, &refresh);
    // A discovery packet comes every few seconds: it always renews its
    // source, name and address.
    sources_.Touch(slot, now);
    Source& s = sourceInfo_[Index(slot)];
    // Copies the full size of s.name, so the packet's name field must be at least that long.
    // Priority and sentData are left alone, as discovery carries neither.
    std::memcpy(s.name, packet.sourceName, sizeof s.name);
    s.ip = ip;
    for (size_t i = 0; i < packet.count; ++i) {
        const uint16_t universe = packet.Universe(i);
        // Listed numbers outside the sACN range are skipped without rejecting the rest of the
        // packet.
        if (universe >= sacn::kMinUniverse && universe <= sacn::kMaxUniverse) {
            NoteUniverse(sourceUniverses_[Index(slot)], universe, now);
        }
    }
}

void NetworkSeen::OnArtDmx(uint32_t ip, uint16_t portAddress, Millis now)
{
    if (ip == 0) return;
    const int slot = NoteSender(ip, now);
    NoteUniverse(senderUniverses_[Index(slot)], portAddress, now);
}

// Only the oldest of each table are looked at: each stops at the first one
// still fresh.
void NetworkSeen::Forget(Millis now)
{
    // Until the clock has passed forgetAfter nothing can be old enough, and the subtraction below
    // stays above zero. At now 45000 with forgetAfter 30000, `before` is 15000: an entry seen at
    // 14999 goes, one seen at 15000 stays.
    if (now <= limits_.forgetAfter) return;
    const Millis before = now - limits_.forgetAfter;
    auto forgetUniverses = [before](Universes* table) {
        while (table != nullptr && table->Oldest() != Universes::kNone && table->Seen(table->Oldest()) < before) {
            table->Remove(table->Oldest());
        }
    };
    // Whole sources go first, so that the universe pass below visits only those that remain.
    while (sources_.Oldest() != SeenSlots<sacn::Cid>::kNone && sources_.Seen(sources_.Oldest()) < before) {
        sources_.Remove(sources_.Oldest());
    }
    // A source that still sends may have stopped using one of its universes, so every remaining
    // source's table is trimmed as well.
    for (int s = sources_.First(); s != SeenSlots<sacn::Cid>::kNone; s = sources_.Next(s)) {
        forgetUniverses(sourceUniverses_[Index(s)].get());
    }
    while (senders_.Oldest() != SeenSlots<uint32_t>::kNone && senders_.Seen(senders_.Oldest()) < before) {
        senders_.Remove(senders_.Oldest());
    }
    for (int s = senders_.First(); s != SeenSlots<uint32_t>::kNone; s = senders_.Next(s)) {
        forgetUniverses(senderUniverses_[Index(s)].get());
    }
}

void NetworkSeen::Fill(Millis now, console::NetworkView* view) const
{
    const Millis keep = limits_.forgetAfter;
    // Both lists are rebuilt from empty, so a caller can pass the same view again.
    view->sacnSources.clear();
    view->artnetSenders.clear();
    for (int s = sources_.First(); s != SeenSlots<sacn::Cid>::kNone; s = sources_.Next(s)) {
        // Entries may have expired since the last Forget; this check leaves them out without
        // changing the tables.
        if (!Fresh(sources_.Seen(s), now)) break;
        console::SacnSourceView v;
        v.cid = CidText(sources_.KeyOf(s));
        v.name = sourceInfo_[Index(s)].name;
        v.ip = AddressText(sourceInfo_[Index(s)].ip);
        FillUniverses(sourceUniverses_[Index(s)].get(), now, keep, &v.universes, SacnUniverse);
        // Held at 0 when the stored time is not before `now`.
        v.lastSeenMs = now > sources_.Seen(s) ? now - sources_.Seen(s) : 0;
        view->sacnSources.push_back(std::move(v));
    }
    // By address as a number: 10.0.0.9 before 10.0.0.10.
    std::vector<int> senders;
    for (int s = senders_.First(); s != SeenSlots<uint32_t>::kNone && Fresh(senders_.Seen(s), now);
         s = senders_.Next(s)) {
        senders.push_back(s);
    }
    // Sorts slot numbers by the address each one stands for, so the details can still be reached
    // by slot afterwards.
    std::sort(senders.begin(), senders.end(), [this](int a, int b) { return senders_.KeyOf(a) < senders_.KeyOf(b); });
    for (const int s : senders) {
        console::ArtnetSenderView v;
        v.ip = AddressText(senders_.KeyOf(s));
        FillUniverses(senderUniverses_[Index(s)].get(), now, keep, &v.universes, PortAddressText);
        v.lastSeenMs = now > senders_.Seen(s) ? now - senders_.Seen(s) : 0;
        view->artnetSenders.push_back(std::move(v));
    }
    std::sort(view->sacnSources.begin(), view->sacnSources.end(),
              [](const console::SacnSourceView& a, const console::SacnSourceView& b) {
                  // Two sources with the same name are ordered by CID text, which keeps their
                  // places steady while their recency changes.
                  return a.name != b.name ? a.name < b.name : a.cid < b.cid;
              });
}

bool NetworkSeen::Priority(const sacn::Cid& cid, uint8_t* priority) const
{
    const int slot = sources_.Find(cid);
    // Without sentData the stored priority is just the initial 0, so the source is reported as
    // having none.
    if (slot == SeenSlots<sacn::Cid>::kNone || !sourceInfo_[Index(slot)].sentData) return false;
    *priority = sourceInfo_[Index(slot)].priority;
    return true;
}

}  // namespace program
}  // namespace bridge
