/*
 * Runs a cursor over an opened show on the calling thread and sleeps until each due time. The
 * cursor calls back into the sink, which finds the universe's target, hands it the frame and
 * records how far behind the steady clock that was. Open must succeed before SetTarget or Play,
 * because it sizes the target table.
 */
#include "program/show_playback.h"

#include <algorithm>
#include <thread>

namespace bridge {
namespace program {

void Lateness::Add(std::chrono::nanoseconds late)
{
    const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(late).count());
    // Bins are 0.1 ms wide: 2.34 ms lands in bin 23, and everything from 999.9 ms up shares the
    // last one.
    const size_t bin = std::min(kBins - 1, static_cast<size_t>(ms * 10.0));
    ++bins_[bin];
    ++count_;
    max_ = std::max(max_, ms);
}

double Lateness::Quantile(double q) const
{
    if (count_ == 0) return 0;
    // A zero-based rank: of 5 samples q 0.5 gives rank 2, and the first bin with more than 2 seen
    // holds the third smallest.
    const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
    uint64_t seen = 0;
    for (size_t b = 0; b < kBins; ++b) {
        seen += bins_[b];
        // Answers with the bin's upper edge, capped by the true maximum: a lone 2.34 ms sample
        // gives 2.34, not 2.4.
        if (seen > rank) return std::min(max_, static_cast<double>(b + 1) / 10.0);
    }
    return max_;
}

show::OpenResult ShowPlayback::Open(const uint8_t* data, size_t size)
{
    const show::OpenResult result = reader_.Open(data, size);
    if (result == show::OpenResult::Ok) targets_.assign(reader_.Info().universeCount, nullptr);
    return result;
}

ShowPlayback::Clock::duration ShowPlayback::OffsetOf(show::Ticks ticks) const
{
    return std::chrono::duration_cast<Clock::duration>(std::chrono::microseconds(ticks * reader_.Info().tickMicros));
}

bool ShowPlayback::WaitUntil(Clock::time_point at, const std::atomic<bool>& stop) const
{
    constexpr auto kLook = std::chrono::milliseconds(50);
    for (;;) {
        if (stop.load(std::memory_order_relaxed)) return false;
        const Clock::time_point now = Clock::now();
        if (now >= at) return true;
        std::this_thread::sleep_until(std::min(at, now + kLook));
    }
}

// The cursor says when the next frame is due; the thread sleeps until then
// and hands over what is due.
show::ReadResult ShowPlayback::Play(bool loop, const std::atomic<bool>& stop)
{
    start_ = Clock::now();
    if (!cursor_.Begin(&reader_, loop)) {
        if (note_) note_(show::ReadResult::Skipped, 0);
        return show::ReadResult::EndUnfinished;
    }
    show::Ticks at = 0;
    while (cursor_.NextDue(sink_, &at)) {
        if (!WaitUntil(start_ + OffsetOf(at), stop)) return show::ReadResult::NotOpen;
        // Takes the due time, not the clock, so a late wake-up does not push the show's position
        // ahead.
        cursor_.Advance(at, sink_);
        counters_.rounds = cursor_.Rounds();
    }
    return cursor_.Ended();
}

// Size 0 never comes (the universe has no frame: its interface keeps what it
// had); a universe without a target is read and not played.
bool ShowPlayback::Sink::Take(size_t universe, const Frame& frame, show::Ticks due)
{
    PlayTarget* target = playback_.targets_[universe];
    if (target == nullptr) return false;
    const Clock::time_point at = playback_.start_ + playback_.OffsetOf(due);
    target->Put(frame);
    playback_.late_.Add(Clock::now() - at);
    ++playback_.counters_.frames;
    return true;
}

void ShowPlayback::Sink::Note(show::ReadResult what, show::Ticks at)
{
    if (playback_.note_) playback_.note_(what, at);
}

}  // namespace program
}  // namespace bridge
