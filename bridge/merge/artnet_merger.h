// The merge of one Art-Net Port-Address. Pure, like the sACN merge: packets
// and the time come in as arguments.
//
// Two sources (told apart by IP address) are merged, highest level per slot
// (HTP) or the latest packet's levels (LTP); a third source is ignored while
// two are active. After the first ArtSync from a source, its frames wait for
// the next ArtSync, until ArtSyncs stop; while two sources are merged ArtSync
// is ignored, as the protocol asks, and so is an ArtSync from a host that is
// no source of the port.
//
// An HTP merge (or LTP with one source) only marks the merge as due; it runs
// once, when the result is first looked at (Output, OutputSerial, Counters).
// LTP with two sources lays the latest packet over the frame as it was, so
// that one runs at once, after any merge due.
#pragma once
#include <cstddef>
#include <cstdint>

#include "artnet/artnet_packet.h"
#include "common/frame.h"
#include "merge/events.h"

namespace bridge {
namespace merge {

enum class MergeMode : uint8_t { Htp, Ltp };

struct ArtnetTimeouts {
    Millis sourceLoss = 10000;
    Millis syncLoss = 4000;
};

struct ArtnetCounters {
    uint64_t packets = 0;
    uint64_t ignored = 0;  // packets of a third source
    uint64_t merges = 0;
    uint64_t frames = 0;
    uint64_t held = 0;
    uint64_t syncs = 0;
    uint64_t syncsIgnored = 0;  // while merging, or from another sender
    uint64_t appeared = 0;
    uint64_t lost = 0;
    uint64_t syncFallbacks = 0;
};

class ArtnetMerger {
public:
    static constexpr size_t kSources = 2;

    explicit ArtnetMerger(uint16_t portAddress = 0, MergeMode mode = MergeMode::Htp,
                          ArtnetTimeouts timeouts = ArtnetTimeouts{});

    uint16_t PortAddress() const { return portAddress_; }
    MergeMode Mode() const { return mode_; }

    // `ip` is the sender's address (host order).
    void OnDmx(uint32_t ip, const artnet::DmxPacket& packet, Millis now);
    void OnSync(uint32_t ip, Millis now);
    void Tick(Millis now);

    const Frame& Output() const
    {
        Settle();
        return output_;
    }
    uint64_t OutputSerial() const
    {
        Settle();
        return serial_;
    }
    // Whether a merge is due (taken packets not merged yet).
    bool Due() const { return due_; }
    size_t SourceCount() const;
    // Writes up to `capacity` sources into `out`; returns how many.
    size_t Sources(SourceView* out, size_t capacity) const;
    bool Merging() const { return SourceCount() == kSources; }
    bool PopEvent(SourceEvent* out) { return events_.Pop(out); }
    const ArtnetCounters& Counters() const
    {
        Settle();
        return counters_;
    }

private:
    struct Source {
        bool used = false;
        uint32_t ip = 0;
        Millis lastSeen = 0;
        uint16_t count = 0;
        uint8_t levels[kDmxSlots] = {};
    };

    Source* Take(uint32_t ip, Millis now);
    void Merge(const Source* latest);
    // Runs the merge when one is due.
    void Settle() const;
    void Compose(const Source* latest) const;

    uint16_t portAddress_;
    MergeMode mode_;
    ArtnetTimeouts timeouts_;
    Source sources_[kSources];
    // The merge's result, made from sources_ when first looked at after a
    // change (Settle): a cache, hence mutable.
    mutable Frame output_;
    mutable uint64_t serial_ = 0;
    mutable ArtnetCounters counters_;
    mutable bool due_ = false;
    EventQueue events_;
    bool syncMode_ = false;
    uint32_t syncIp_ = 0;
    Millis lastSync_ = 0;
    bool pending_ = false;  // frames waiting for an ArtSync
    const Source* pendingLatest_ = nullptr;
    bool refusedReported_ = false;
};

}  // namespace merge
}  // namespace bridge
