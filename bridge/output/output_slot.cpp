/*
 * Holds a single frame for an interface and decides when it is to be written. A new frame
 * overwrites one still pending, Take hands out the pending frame or repeats the last one once the
 * refresh time has passed, and Refused undoes the bookkeeping of the latest Take. Wrote records a
 * frame that went out without Take.
 */
#include "output/output_slot.h"

#include <cstring>

namespace bridge {
namespace output {

void OutputSlot::Offer(const Frame& frame, Millis now)
{
    (void)now;
    if (frame.size == 0) return;
    ++counters_.offered;
    if (pending_) ++counters_.replaced;
    Keep(frame);
    pending_ = true;
}

void OutputSlot::Wrote(const Frame& frame, Millis now)
{
    if (frame.size == 0) return;
    ++counters_.offered;
    ++counters_.written;
    Keep(frame);
    pending_ = false;
    lastWrite_ = now;
    taken_ = Taken::Nothing;  // the interface has a newer frame than a refused one
}

// Callers turn away empty frames first, so once hasFrame_ is set the size is at least 1 and
// CheckBlackout can subtract the start code from it. A new frame also ends the loss and its
// blackout.
void OutputSlot::Keep(const Frame& frame)
{
    frame_.size = frame.size;
    std::memcpy(frame_.bytes, frame.bytes, frame.size);
    hasFrame_ = true;
    sourcesGone_ = false;
    blackedOut_ = false;
}

void OutputSlot::SourcesGone(Millis now)
{
    // Repeated reports keep the first time, so they don't put off the blackout.
    if (sourcesGone_) return;
    sourcesGone_ = true;
    goneSince_ = now;
}

void OutputSlot::CheckBlackout(Millis now)
{
    if (config_.policy != LossPolicy::Blackout || !sourcesGone_ || blackedOut_ || !hasFrame_) return;
    if (now < goneSince_ || now - goneSince_ < config_.blackoutAfter) return;
    blackedOut_ = true;
    ++counters_.blackouts;
    // The blackout overwrites a frame that never went out.
    if (pending_) ++counters_.replaced;
    frame_.bytes[0] = 0;
    std::memset(frame_.bytes + 1, 0, frame_.size - 1u);
    pending_ = true;
}

bool OutputSlot::DueForRefresh(Millis now) const
{
    return hasFrame_ && !pending_ && now >= lastWrite_ && now - lastWrite_ >= config_.refresh;
}

// With a last write at 1000, `refresh` 800, a loss at 1100 and `blackoutAfter` 500, the blackout
// at 1600 comes before the refresh at 1800.
Millis OutputSlot::NextDue() const
{
    if (!hasFrame_) return 0;
    Millis due = lastWrite_ + config_.refresh;
    if (config_.policy == LossPolicy::Blackout && sourcesGone_ && !blackedOut_) {
        const Millis blackout = goneSince_ + config_.blackoutAfter;
        if (blackout < due) due = blackout;
    }
    return due;
}

bool OutputSlot::Take(Frame* out, Millis now)
{
    CheckBlackout(now);
    if (pending_) {
        ++counters_.written;
        taken_ = Taken::NewFrame;
    } else if (DueForRefresh(now)) {
        ++counters_.refreshes;
        taken_ = Taken::Refresh;
    } else {
        return false;
    }
    pending_ = false;
    writeBeforeTake_ = lastWrite_;
    lastWrite_ = now;
    out->size = frame_.size;
    std::memcpy(out->bytes, frame_.bytes, frame_.size);
    return true;
}

void OutputSlot::Refused()
{
    if (taken_ == Taken::Nothing) return;
    // The refresh time counts from the last frame that went out.
    lastWrite_ = writeBeforeTake_;
    if (taken_ == Taken::Refresh) {
        --counters_.refreshes;  // due again, unless a newer frame is pending
    } else {
        --counters_.written;
        // Take cleared pending_, so if it is set again, frame_ already holds a newer frame;
        // otherwise it still holds the refused one, which becomes pending again.
        if (pending_) ++counters_.replaced;  // a newer frame goes instead
        pending_ = true;
    }
    taken_ = Taken::Nothing;
}

}  // namespace output
}  // namespace bridge
