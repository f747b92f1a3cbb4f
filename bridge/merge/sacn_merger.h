// The merge of one sACN universe. Pure: packets and the time come in as
// arguments, the merged frame and events go out; nothing here reads a clock or
// touches the network.
//
// Sources are told apart by CID. The highest priority among the sources
// driving a slot wins it, equal priorities taking the highest level. A source
// that sends per-slot priorities (start code 0xDD) has them in place of its
// universe priority, slot by slot; 0 there means it does not drive the slot.
// Only start code 0 levels reach the output.
//
// Synchronisation is kept per source and the sync address its latest levels
// name: a frame naming one waits, with its priority, for a sync packet of
// that address from the source's own CID, and a source whose sync packets do
// not come falls back to sending frames as they come on its own.
//
// A packet that changes what the sources drive only marks the merge as due;
// the slots are merged once, when the result is first looked at (Output,
// OutputSerial, Counters), so that many sources' packets between two looks
// cost one merge.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/frame.h"
#include "merge/events.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace merge {

constexpr size_t kMaxSacnSources = 8;

struct SacnTimeouts {
    // A source silent this long is gone.
    Millis sourceLoss = 2500;
    // A source that sent per-slot priorities and then stops sending them for
    // this long goes back to its universe priority.
    Millis slotPriorityLoss = 2500;
    // Frames held for a synchronisation packet that does not come go out
    // after this long.
    Millis syncLoss = 2500;
};

struct SacnCounters {
    uint64_t packets = 0;     // data packets of this universe
    uint64_t preview = 0;     // ignored: meant for previews only
    uint64_t outOfOrder = 0;  // dropped by the sequence rule
    uint64_t otherStart = 0;  // start codes other than levels and priorities
    uint64_t merges = 0;      // frames merged from two or more sources
    uint64_t frames = 0;      // merged frames produced
    uint64_t held = 0;        // frames held for a synchronisation packet
    uint64_t syncs = 0;       // synchronisation packets of this universe's sources' addresses
    uint64_t appeared = 0;
    uint64_t lost = 0;
    uint64_t terminated = 0;
    uint64_t refused = 0;   // packets of sources beyond kMaxSacnSources
    uint64_t badNames = 0;  // packets whose source name was not NUL-terminated UTF-8 (taken, the name mended)
    // Sources whose held frames went out without their sync packet.
    uint64_t syncFallbacks = 0;
};

class SacnMerger {
public:
    explicit SacnMerger(uint16_t universe = 1, SacnTimeouts timeouts = SacnTimeouts{});

    uint16_t Universe() const { return universe_; }

    // A data packet decoded for this universe. True when its source was
    // admitted and the packet taken (in order, not Preview_Data, not the
    // end of its stream): only then may the program follow what it names.
    bool OnData(const sacn::DataPacket& packet, Millis now);
    // A synchronisation packet (any address, any host): releases the frames of
    // the source with its CID that wait on its address.
    void OnSync(const sacn::SyncPacket& packet, Millis now);
    // Whether a source's latest levels name this synchronisation address (the
    // program keeps that address's multicast group only while one does).
    bool NamesSync(uint16_t syncAddress) const;
    // Runs the loss timers; call it often (every 100 ms is plenty).
    void Tick(Millis now);

    // The merged frame, renewed whenever a source's levels changed the merge
    // since the last look; OutputSerial() counts the renewals. Size 0 when no
    // source drives.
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
    // The priority that won each slot of Output (slot 1 first); 0 where no
    // source drives the slot. Valid for Output's size less the start code.
    const uint8_t* SlotPriorities() const
    {
        Settle();
        return slotPriority_;
    }
    // Whether a merge is due (taken packets not merged yet).
    bool Due() const { return due_; }
    size_t SourceCount() const;
    // Writes up to `capacity` sources into `out`; returns how many.
    size_t Sources(SourceView* out, size_t capacity) const;
    bool PopEvent(SourceEvent* out) { return events_.Pop(out); }
    const SacnCounters& Counters() const
    {
        Settle();
        return counters_;
    }

private:
    // Levels with the universe priority they came with: the two take effect together.
    struct Levels {
        uint8_t priority = 0;
        uint16_t count = 0;  // 0: no levels
        uint8_t slots[kDmxSlots] = {};
    };
    struct Source {
        bool used = false;
        sacn::Cid cid;
        char name[sacn::kNameTextBytes] = {};
        uint8_t priority = 0;  // of its latest packet
        uint8_t lastSequence = 0;
        Millis lastSeen = 0;
        Levels levels;  // in force
        bool hasSlotPriorities = false;
        Millis slotPrioritiesSeen = 0;
        uint16_t slotPriorityCount = 0;
        uint8_t slotPriorities[kDmxSlots] = {};
        // Synchronisation on the address its latest levels name (0: none).
        uint16_t syncAddress = 0;
        bool synced = false;  // a sync packet of that address came from its CID
        Millis lastSync = 0;
        bool fallenBack = false;  // its frames go out as they come until a sync packet
        // Levels waiting for a synchronisation packet.
        bool holding = false;
        bool holdForceSync = false;
        Millis holdSince = 0;
        Levels held;
    };

    Source* Find(const sacn::Cid& cid);
    Source* Admit(const sacn::DataPacket& packet, Millis now);
    void Remove(Source& source, EventKind why);
    void TakeLevels(Source& source, const sacn::DataPacket& packet, Millis now);
    void Release(Source& source);
    bool SyncLost(const Source& source, Millis now) const;
    void CheckSyncLoss(Millis now);
    // The sources' levels in force changed: a merge is due.
    void Renew() { due_ = true; }
    // Runs the merge when one is due.
    void Settle() const;
    void Merge() const;

    uint16_t universe_;
    SacnTimeouts timeouts_;
    Source sources_[kMaxSacnSources];
    // The merge's result, made from sources_ when first looked at after a
    // change (Settle): a cache, hence mutable.
    mutable Frame output_;
    mutable uint8_t slotPriority_[kDmxSlots] = {};
    mutable uint64_t serial_ = 0;
    mutable SacnCounters counters_;
    mutable bool due_ = false;
    EventQueue events_;
    bool refusedReported_ = false;
};

}  // namespace merge
}  // namespace bridge
