// The frame waiting for one interface. Pure: the writer asks it, with the
// time, what to write. Only the newest merged frame is kept (a newer one
// replaces one not yet written, and is counted), an unchanged frame is due
// again after the refresh time, and when the universe loses its sources the
// last frame is held (the default) or, with the blackout policy, replaced by
// zeros after the set time. A frame taken that the interface could not take
// is given back, and stays due unless a newer frame has replaced it.
#pragma once
#include <cstdint>

#include "common/frame.h"

namespace bridge {
namespace output {

enum class LossPolicy : uint8_t { Hold, Blackout };

struct OutputConfig {
    LossPolicy policy = LossPolicy::Hold;
    Millis blackoutAfter = 2500;
    Millis refresh = 1000;
};

struct OutputCounters {
    uint64_t offered = 0;
    uint64_t written = 0;    // new frames taken by the writer
    uint64_t replaced = 0;   // frames a newer one replaced before they went out
    uint64_t refreshes = 0;  // unchanged frames taken again
    uint64_t blackouts = 0;
};

class OutputSlot {
public:
    explicit OutputSlot(OutputConfig config = OutputConfig{}) : config_(config) {}

    // The newest merged frame (size 0 is ignored: use SourcesGone).
    void Offer(const Frame& frame, Millis now);
    // The newest merged frame went to the interface at once, without waiting
    // in the slot: it is the frame that refreshes repeat from now on.
    void Wrote(const Frame& frame, Millis now);
    // The universe has no source any more.
    void SourcesGone(Millis now);

    // The frame to write now, if any: a new frame, the blackout, or the last
    // frame again once it is due for refresh.
    bool Take(Frame* out, Millis now);
    // The frame of the last Take did not go out (the interface's buffer was
    // full): it is due again, uncounted, unless a newer frame was offered
    // since, which goes instead.
    void Refused();
    bool Pending() const { return pending_; }
    bool DueForRefresh(Millis now) const;
    // When Take next has something without a new frame (a refresh or the
    // blackout); 0 when nothing is due ever.
    Millis NextDue() const;
    const OutputCounters& Counters() const { return counters_; }

private:
    // The newest look, from a source again: no longer lost or blacked out.
    void Keep(const Frame& frame);

    void CheckBlackout(Millis now);

    // What the last Take gave, for Refused to undo.
    enum class Taken : uint8_t { Nothing, NewFrame, Refresh };

    OutputConfig config_;
    Frame frame_;
    bool hasFrame_ = false;
    bool pending_ = false;
    Millis lastWrite_ = 0;
    Taken taken_ = Taken::Nothing;
    Millis writeBeforeTake_ = 0;
    bool sourcesGone_ = false;
    bool blackedOut_ = false;
    Millis goneSince_ = 0;
    OutputCounters counters_;
};

}  // namespace output
}  // namespace bridge
