#include "merge/sacn_merger.h"

#include <cstring>

#include "merge/sequence.h"

namespace bridge {
namespace merge {

namespace {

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
    if (!refusedReported_) events_.Push(EventKind::Refused, packet.cid, 0, packet.sourceName);
    refusedReported_ = true;
    return nullptr;
}

void SacnMerger::Remove(Source& source, EventKind why)
{
    ++(why == EventKind::Terminated ? counters_.terminated : counters_.lost);
    events_.Push(why, source.cid, 0, source.name);
    const bool drove = source.levelCount != 0;
    source = Source{};
    refusedReported_ = false;
    if (drove) Merge();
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
        if (source->levelCount != 0) Merge();
    } else {
        ++counters_.otherStart;
    }
    return true;
}

void SacnMerger::TakeLevels(Source& source, const sacn::DataPacket& packet, Millis now)
{
    source.syncAddress = packet.syncAddress;
    if (packet.syncAddress != 0 && !fallenBack_) {
        if (!source.holding) source.holdSince = now;
        source.holding = true;
        source.holdAddress = packet.syncAddress;
        source.holdForceSync = packet.ForceSync();
        source.heldCount = packet.slotCount;
        std::memcpy(source.held, packet.slots, packet.slotCount);
        ++counters_.held;
        return;
    }
    source.holding = false;
    source.levelCount = packet.slotCount;
    std::memcpy(source.levels, packet.slots, packet.slotCount);
    Merge();
}

void SacnMerger::Release(Source& source)
{
    source.holding = false;
    source.levelCount = source.heldCount;
    std::memcpy(source.levels, source.held, source.heldCount);
}

void SacnMerger::OnSync(const sacn::SyncPacket& packet, Millis now)
{
    if (packet.syncAddress == 0) return;
    bool ours = false;
    bool released = false;
    for (Source& s : sources_) {
        if (!s.used || s.syncAddress != packet.syncAddress) continue;
        ours = true;
        if (s.holding) {
            Release(s);
            released = true;
        }
    }
    if (!ours) return;
    ++counters_.syncs;
    lastSync_ = now;
    everSynced_ = true;
    if (fallenBack_) {
        fallenBack_ = false;
        events_.Push(EventKind::SyncResumed, sacn::Cid{}, 0, "");
    }
    if (released) Merge();
}

// Frames held for a synchronisation packet go out once none has come for the
// time-out: counted from the first held frame when this universe was never
// synchronised, from the last synchronisation packet when it was. A universe
// that was synchronised keeps holding when its sender asks for that (no
// Force_Synchronization), until the packets resume.
void SacnMerger::CheckSyncLoss(Millis now)
{
    if (fallenBack_) return;
    bool fallBack = false;
    for (const Source& s : sources_) {
        if (!s.used || !s.holding) continue;
        const Millis since = everSynced_ ? lastSync_ : s.holdSince;
        if (!Elapsed(since, now, timeouts_.syncLoss)) continue;
        if (everSynced_ && !s.holdForceSync) continue;
        fallBack = true;
    }
    if (!fallBack) return;
    fallenBack_ = true;
    ++counters_.syncFallbacks;
    events_.Push(EventKind::SyncFallback, sacn::Cid{}, 0, "");
    for (Source& s : sources_) {
        if (s.used && s.holding) Release(s);
    }
    Merge();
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
            changed = changed || s.levelCount != 0;
        }
    }
    CheckSyncLoss(now);
    if (changed) Merge();
}

void SacnMerger::Merge()
{
    uint16_t size = 0;
    size_t contributors = 0;
    for (const Source& s : sources_) {
        if (!s.used || s.levelCount == 0) continue;
        ++contributors;
        if (s.levelCount > size) size = s.levelCount;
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
            if (!s.used || slot >= s.levelCount) continue;
            int priority = s.priority;
            if (s.hasSlotPriorities) {
                priority = slot < s.slotPriorityCount ? s.slotPriorities[slot] : 0;
                if (priority == 0) continue;
            }
            const uint8_t level = s.levels[slot];
            if (priority > bestPriority) {
                bestPriority = priority;
                best = level;
            } else if (priority == bestPriority && level > best) {
                best = level;
            }
        }
        output_.bytes[slot + 1] = best;
    }
    output_.size = static_cast<uint16_t>(size + 1);
    ++counters_.frames;
    if (contributors >= 2) ++counters_.merges;
}

}  // namespace merge
}  // namespace bridge
