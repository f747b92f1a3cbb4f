#include "merge/artnet_merger.h"

#include <cstring>

namespace bridge {
namespace merge {

namespace {

// A now earlier than since counts as not elapsed; the unsigned difference alone would wrap to a
// huge span and time out at once.
bool Elapsed(Millis since, Millis now, Millis span) { return now >= since && now - since >= span; }

}  // namespace

ArtnetMerger::ArtnetMerger(uint16_t portAddress, MergeMode mode, ArtnetTimeouts timeouts)
    : portAddress_(portAddress), mode_(mode), timeouts_(timeouts)
{
}

size_t ArtnetMerger::SourceCount() const
{
    size_t n = 0;
    for (const Source& s : sources_) n += s.used ? 1 : 0;
    return n;
}

size_t ArtnetMerger::Sources(SourceView* out, size_t capacity) const
{
    size_t n = 0;
    for (const Source& s : sources_) {
        if (!s.used || n == capacity) continue;
        out[n].ip = s.ip;
        out[n].lastSeen = s.lastSeen;
        ++n;
    }
    return n;
}

ArtnetMerger::Source* ArtnetMerger::Take(uint32_t ip, Millis now)
{
    for (Source& s : sources_) {
        if (s.used && s.ip == ip) return &s;
    }
    for (Source& s : sources_) {
        if (s.used) continue;
        s = Source{};
        s.used = true;
        s.ip = ip;
        s.lastSeen = now;
        ++counters_.appeared;
        events_.Push(EventKind::Appeared, sacn::Cid{}, ip, "");
        return &s;
    }
    ++counters_.ignored;
    // Each refused packet is counted, but only the first gives an event until a source is lost and
    // Tick clears the flag.
    if (!refusedReported_) events_.Push(EventKind::Refused, sacn::Cid{}, ip, "");
    refusedReported_ = true;
    return nullptr;
}

void ArtnetMerger::OnDmx(uint32_t ip, const artnet::DmxPacket& packet, Millis now)
{
    if (packet.portAddress != portAddress_) return;
    ++counters_.packets;
    Source* source = Take(ip, now);
    if (source == nullptr) return;
    const bool hold = syncMode_ && !Merging();
    // A merge due is of the levels before these, which wait.
    if (hold) Settle();
    source->lastSeen = now;
    source->count = packet.length;
    std::memcpy(source->levels, packet.data, packet.length);
    if (hold) {
        pending_ = true;
        pendingLatest_ = source;
        ++counters_.held;
        return;
    }
    Merge(source);
}

void ArtnetMerger::OnSync(uint32_t ip, Millis now)
{
    // Only the sender of the frames may release them, and never two merged
    // senders; an ArtSync from a host that sends this port no frames (also
    // while the port has no source) is ignored, so it cannot hold a
    // console's first frames until the fallback.
    const size_t count = SourceCount();
    bool fromSource = false;
    for (const Source& s : sources_) fromSource = fromSource || (s.used && s.ip == ip);
    if (count > 1 || !fromSource) {
        ++counters_.syncsIgnored;
        return;
    }
    ++counters_.syncs;
    syncMode_ = true;
    syncIp_ = ip;
    lastSync_ = now;
    if (pending_) Merge(pendingLatest_);
}

void ArtnetMerger::Tick(Millis now)
{
    for (Source& s : sources_) {
        if (!s.used || !Elapsed(s.lastSeen, now, timeouts_.sourceLoss)) continue;
        ++counters_.lost;
        events_.Push(EventKind::Lost, sacn::Cid{}, s.ip, "");
        if (pendingLatest_ == &s) pendingLatest_ = nullptr;
        s = Source{};
        refusedReported_ = false;
        // A null latest selects the highest-level path in either mode: a remaining source alone
        // makes the frame, and with none the output size becomes 0.
        Merge(nullptr);
    }
    // Ignored ArtSyncs do not renew lastSync_, so two sources that merge for longer than syncLoss
    // end sync mode as well.
    if (syncMode_ && Elapsed(lastSync_, now, timeouts_.syncLoss)) {
        syncMode_ = false;
        ++counters_.syncFallbacks;
        events_.Push(EventKind::SyncFallback, sacn::Cid{}, syncIp_, "");
        if (pending_) Merge(pendingLatest_);
    }
}

// HTP: the highest level of the sources per slot. LTP: the latest packet's
// levels over the frame as it was; a slot only the other source sends keeps
// its level.
void ArtnetMerger::Merge(const Source* latest)
{
    pending_ = false;
    pendingLatest_ = nullptr;
    if (mode_ == MergeMode::Ltp && latest != nullptr && SourceCount() > 1) {
        Settle();
        Compose(latest);
        return;
    }
    due_ = true;
}

void ArtnetMerger::Settle() const
{
    if (!due_) return;
    due_ = false;
    Compose(nullptr);
}

void ArtnetMerger::Compose(const Source* latest) const
{
    ++serial_;
    uint16_t size = 0;
    size_t contributors = 0;
    for (const Source& s : sources_) {
        if (!s.used) continue;
        ++contributors;
        if (s.count > size) size = s.count;
    }
    if (contributors == 0) {
        output_.size = 0;
        return;
    }
    output_.bytes[0] = 0;
    if (mode_ == MergeMode::Ltp && contributors > 1 && latest != nullptr) {
        const uint16_t before = output_.size == 0 ? 0 : static_cast<uint16_t>(output_.size - 1);
        if (before < size) std::memset(output_.bytes + 1 + before, 0, size - before);
        std::memcpy(output_.bytes + 1, latest->levels, latest->count);
    } else {
        std::memset(output_.bytes + 1, 0, size);
        for (const Source& s : sources_) {
            if (!s.used) continue;
            for (uint16_t i = 0; i < s.count; ++i) {
                if (s.levels[i] > output_.bytes[i + 1]) output_.bytes[i + 1] = s.levels[i];
            }
        }
    }
    output_.size = static_cast<uint16_t>(size + 1);
    ++counters_.frames;
    if (contributors > 1) ++counters_.merges;
}

}  // namespace merge
}  // namespace bridge
