// What a merger tells the program about its sources, one event a log line. The
// queue is a fixed ring: when the program falls behind, the oldest events are
// overwritten and counted.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/frame.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace merge {

enum class EventKind : uint8_t {
    Appeared,      // a new source drives (or may drive) the universe
    Lost,          // a source fell silent past the loss time-out
    Terminated,    // a source ended its stream
    Refused,       // a source beyond the number taken was ignored
    SyncFallback,  // synchronisation stopped: frames go out as they come
    SyncResumed,   // synchronisation packets arrived again
};

const char* EventName(EventKind kind);

struct SourceEvent {
    EventKind kind = EventKind::Appeared;
    sacn::Cid cid;    // sACN sources
    uint32_t ip = 0;  // Art-Net sources (host order)
    char name[sacn::kNameTextBytes] = {};
};

// One source as a merger sees it now, for status reports.
struct SourceView {
    sacn::Cid cid;    // sACN sources
    uint32_t ip = 0;  // Art-Net sources (host order)
    char name[sacn::kNameTextBytes] = {};
    uint8_t priority = 0;  // sACN: its universe priority
    Millis lastSeen = 0;
};

class EventQueue {
public:
    static constexpr size_t kCapacity = 32;

    void Push(EventKind kind, const sacn::Cid& cid, uint32_t ip, const char* name)
    {
        if (count_ == kCapacity) {
            head_ = (head_ + 1) % kCapacity;
            --count_;
            ++overwritten_;
        }
        SourceEvent& e = ring_[(head_ + count_) % kCapacity];
        e.kind = kind;
        e.cid = cid;
        e.ip = ip;
        // Names come whole from the decoder (they fit kNameTextBytes); a longer one is cut.
        size_t n = 0;
        while (name != nullptr && n + 1 < sizeof e.name && name[n] != '\0') {
            e.name[n] = name[n];
            ++n;
        }
        e.name[n] = '\0';
        ++count_;
    }
    bool Pop(SourceEvent* out)
    {
        if (count_ == 0) return false;
        *out = ring_[head_];
        head_ = (head_ + 1) % kCapacity;
        --count_;
        return true;
    }
    uint64_t Overwritten() const { return overwritten_; }

private:
    SourceEvent ring_[kCapacity];
    size_t head_ = 0;
    size_t count_ = 0;
    uint64_t overwritten_ = 0;
};

inline const char* EventName(EventKind kind)
{
    switch (kind) {
    case EventKind::Appeared: return "source appeared";
    case EventKind::Lost: return "source lost";
    case EventKind::Terminated: return "source ended its stream";
    case EventKind::Refused: return "source refused (too many sources)";
    case EventKind::SyncFallback: return "synchronisation lost, frames go out as they come";
    case EventKind::SyncResumed: return "synchronisation resumed";
    }
    return "event";
}

}  // namespace merge
}  // namespace bridge
