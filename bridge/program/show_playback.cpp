#include "program/show_playback.h"

#include <algorithm>
#include <thread>

namespace bridge {
namespace program {

void Lateness::Add(std::chrono::nanoseconds late)
{
    const double ms = std::max(0.0, std::chrono::duration<double, std::milli>(late).count());
    const size_t bin = std::min(kBins - 1, static_cast<size_t>(ms * 10.0));
    ++bins_[bin];
    ++count_;
    max_ = std::max(max_, ms);
}

double Lateness::Quantile(double q) const
{
    if (count_ == 0) return 0;
    const uint64_t rank = static_cast<uint64_t>(q * static_cast<double>(count_ - 1));
    uint64_t seen = 0;
    for (size_t b = 0; b < kBins; ++b) {
        seen += bins_[b];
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

show::ReadResult ShowPlayback::Play(bool loop, const std::atomic<bool>& stop)
{
    // Each round starts at the first key frame the reader can read, its
    // time the round's zero; the rounds follow each other at the show's
    // length (its end block, or its last frame when it has none).
    Clock::time_point round = Clock::now();
    for (;;) {
        show::Ticks first = 0;
        if (!reader_.SeekToKeyFrameBefore(0, &first)) {
            if (note_) note_(show::ReadResult::Skipped, 0);
            return show::ReadResult::EndUnfinished;
        }
        ++counters_.rounds;
        const uint64_t playedBefore = counters_.frames;
        show::Ticks last = first;
        show::ReadResult result;
        for (;;) {
            show::ShowFrame f;
            result = reader_.Next(&f);
            if (result != show::ReadResult::Frame) {
                if (result == show::ReadResult::Skipped) {
                    if (note_ && counters_.rounds == 1) note_(result, last);
                    continue;
                }
                break;
            }
            last = std::max(last, f.time);
            PlayTarget* target = targets_[f.universe];
            // Size 0: the universe has no frame (yet, or its sources left); its
            // interface keeps what it had.
            if (target == nullptr || f.frame->size == 0) continue;
            const Clock::time_point due = round + OffsetOf(f.time - first);
            if (!WaitUntil(due, stop)) return show::ReadResult::NotOpen;
            target->Put(*f.frame);
            late_.Add(Clock::now() - due);
            ++counters_.frames;
        }
        if (note_ && counters_.rounds == 1 && result != show::ReadResult::End) note_(result, last);
        // The show lasts until its end, also after its last frame.
        const show::Ticks end = result == show::ReadResult::End ? std::max(reader_.EndTime(), last) : last;
        if (!WaitUntil(round + OffsetOf(end - first), stop)) return show::ReadResult::NotOpen;
        // A show that played nothing is not begun again: it would only spin.
        if (!loop || counters_.frames == playedBefore) return result;
        round += OffsetOf(end - first);
    }
}

}  // namespace program
}  // namespace bridge
