#include "merge/sacn_merger.h"

#include <cstring>

#include "merge/sequence.h"

namespace bridge {
namespace merge {

namespace {

// With since 5000 and now 4990 the answer is false; without the first test the subtraction would
// wrap and a source would be lost at once.
bool Elapsed(Millis since, Millis now, Millis span) { return now >= since && now - since >= span; }

}  // namespace

SacnMerger::SacnMerger(uint16_t universe, SacnTimeouts timeouts) : universe_(universe), timeouts_(timeouts) {}

size_t SacnMerger::SourceCount() const
{
    size_t n = 0;
    for (const Source& s : sources_) n += s.used ? 1 : 0;
    return n;
}

size_t SacnMerger::Sources(SourceView* out, size_t capacity) const
{
    size_t n = 0;
    for (const Source& s : sources_) {
        if (!s.used || n == capacity) continue;
        SourceView& v = out[n++];
        v.cid = s.cid;
        std::memcpy(v.name, s.name, sizeof v.name);
        v.priority = s.priority;
        v.lastSeen = s.lastSeen;
    }
    return n;
}

SacnMerger::Source* SacnMerger::Find(const sacn::Cid& cid)
{
    for (Source& s : sources_) {
        if (s.used && s.cid == cid) return &s;
    }
    return nullptr;
}

bool SacnMerger::NamesSync(uint16_t syncAddress) const
{
    for (const Source& s : sources_) {
        if (s.used && s.syncAddress == syncAddress) return true;
    }
    return false;
}

SacnMerger::Source* SacnMerger::Admit(const sacn::DataPacket& packet, Millis now)
{
    for (Source& s : sources_) {
        if (s.used) continue;
        s = Source{};
        s.used = true;
        s.cid = packet.cid;
        s.lastSeen = now;
        std::memcpy(s.name, packet.sourceName, sizeof s.name);
        ++counters_.appeared;
        events_.Push(EventKind::Appeared, s.cid, 0, s.name);
        return &s;
    }
    ++counters_.refused;
    // One event stands for a run of refused packets until Remove clears the flag; an event for
    // each would let one extra sender push the others out of the ring.
    if (!refusedReported_) events_.Push(EventKind::Refused, packet.cid, 0, packet.sourceName);
    refusedReported_ = true;
    return nullptr;
}

void SacnMerger::Remove(Source& source, EventKind why)
{
    ++(why == EventKind::Terminated ? counters_.terminated : counters_.lost);
    events_.Push(why, source.cid, 0, source.name);
    const bool drove = source.levels.count != 0;
    source = Source{};
    refusedReported_ = false;
    if (drove) Renew();
}

bool SacnMerger::OnData(const sacn::DataPacket& packet, Millis now)
{
    if (packet.universe != universe_) return false;
    ++counters_.packets;
    if (packet.badName) ++counters_.badNames;
    Source* source = Find(packet.cid);
    // The end of a stream counts whatever its sequence: its levels are never used.
    if (packet.Terminated()) {
        if (source != nullptr) Remove(*source, EventKind::Terminated);
        return false;
    }
    if (packet.Preview()) {
        ++counters_.preview;
        return false;
    }
    if (source != nullptr && !SequenceInOrder(source->lastSequence, packet.sequence)) {
        ++counters_.outOfOrder;
        return false;
    }
    if (source == nullptr && (source = Admit(packet, now)) == nullptr) return false;
    source->lastSequence = packet.sequence;
    source->lastSeen = now;
    source->priority = packet.priority;
    std::memcpy(source->name, packet.sourceName, sizeof source->name);
    if (packet.startCode == sacn::kStartCodeLevels) {
        TakeLevels(*source, packet, now);
    } else if (packet.startCode == sacn::kStartCodePriorities) {
        source->hasSlotPriorities = true;
        source->slotPrioritiesSeen = now;
        source->slotPriorityCount = packet.slotCount;
        for (size_t i = 0; i < packet.slotCount; ++i) {
            const uint8_t p = packet.slots[i];
            source->slotPriorities[i] = p > sacn::kMaxPriority ? sacn::kMaxPriority : p;
        }
        if (source->levels.count != 0) Renew();
    } else {
        ++counters_.otherStart;
    }
    return true;
}

// Levels naming a sync address wait, with their priority, unless the source
// fell back on that address. Another address starts afresh: never
// synchronised, held again.
void SacnMerger::TakeLevels(Source& source, const sacn::DataPacket& packet, Millis now)
{
    if (packet.syncAddress != source.syncAddress) {
        source.syncAddress = packet.syncAddress;
        source.synced = false;
        source.fallenBack = false;
    }
    const bool hold = packet.syncAddress != 0 && !source.fallenBack;
    if (hold && !source.holding) source.holdSince = now;
    source.holding = hold;
    source.holdForceSync = packet.ForceSync();
    Levels& into = hold ? source.held : source.levels;
    into.priority = packet.priority;
    into.count = packet.slotCount;
    std::memcpy(into.slots, packet.slots, packet.slotCount);
    if (hold) {
        ++counters_.held;
        return;
    }
    Renew();
}

void SacnMerger::Release(Source& source)
{
    source.holding = false;
    source.levels = source.held;
}

// A sync packet releases only the source whose CID it carries, and only when
// that source's latest levels name its address. The data packets name no
// other component as their synchronisation source, so taking a sync packet
// of another CID would let any host release a source's frames early, or, by
// stopping, hold them for ever; a source synchronised from another CID is
// never synchronised here and falls back after the time-out.
void SacnMerger::OnSync(const sacn::SyncPacket& packet, Millis now)
{
    Source* s = Find(packet.cid);
    if (s == nullptr || packet.syncAddress == 0 || s->syncAddress != packet.syncAddress) return;
    ++counters_.syncs;
    s->synced = true;
    s->lastSync = now;
    if (s->fallenBack) {
        s->fallenBack = false;
        events_.Push(EventKind::SyncResumed, s->cid, 0, s->name);
    }
    if (!s->holding) return;
    Release(*s);
    Renew();
}

// A source's held frame goes out once no sync packet has come for the
// time-out: counted from its first held frame when it was never synchronised
// on its address, from its last sync packet when it was. A synchronised
// source keeps holding when its sender asks for that (no
// Force_Synchronization), until the packets resume.
bool SacnMerger::SyncLost(const Source& source, Millis now) const
{
    if (!source.holding) return false;
    if (!source.synced) return Elapsed(source.holdSince, now, timeouts_.syncLoss);
    return source.holdForceSync && Elapsed(source.lastSync, now, timeouts_.syncLoss);
}

void SacnMerger::CheckSyncLoss(Millis now)
{
    bool released = false;
    for (Source& s : sources_) {
        if (!s.used || !SyncLost(s, now)) continue;
        s.fallenBack = true;
        ++counters_.syncFallbacks;
        events_.Push(EventKind::SyncFallback, s.cid, 0, s.name);
        Release(s);
        released = true;
    }
    if (released) Renew();
}

void SacnMerger::Tick(Millis now)
{
    bool changed = false;
    for (Source& s : sources_) {
        if (!s.used) continue;
        if (Elapsed(s.lastSeen, now, timeouts_.sourceLoss)) {
            Remove(s, EventKind::Lost);
        } else if (s.hasSlotPriorities && Elapsed(s.slotPrioritiesSeen, now, timeouts_.slotPriorityLoss)) {
            s.hasSlotPriorities = false;
            changed = changed || s.levels.count != 0;
        }
    }
    CheckSyncLoss(now);
    if (changed) Renew();
}

void SacnMerger::Settle() const
{
    if (!due_) return;
    due_ = false;
    Merge();
}

void SacnMerger::Merge() const
{
    uint16_t size = 0;
    size_t contributors = 0;
    for (const Source& s : sources_) {
        if (!s.used || s.levels.count == 0) continue;
        ++contributors;
        if (s.levels.count > size) size = s.levels.count;
    }
    ++serial_;
    if (contributors == 0) {
        output_.size = 0;
        return;
    }
    output_.bytes[0] = sacn::kStartCodeLevels;
    for (uint16_t slot = 0; slot < size; ++slot) {
        int bestPriority = -1;
        uint8_t best = 0;
        for (const Source& s : sources_) {
            if (!s.used || slot >= s.levels.count) continue;
            int priority = s.levels.priority;
            if (s.hasSlotPriorities) {
                priority = slot < s.slotPriorityCount ? s.slotPriorities[slot] : 0;
                if (priority == 0) continue;
            }
            const uint8_t level = s.levels.slots[slot];
            if (priority > bestPriority) {
                bestPriority = priority;
                best = level;
            } else if (priority == bestPriority && level > best) {
                best = level;
            }
        }
        output_.bytes[slot + 1] = best;
        slotPriority_[slot] = static_cast<uint8_t>(bestPriority < 0 ? 0 : bestPriority);
    }
    output_.size = static_cast<uint16_t>(size + 1);
    ++counters_.frames;
    if (contributors >= 2) ++counters_.merges;
}

}  // namespace merge
}  // namespace bridge
