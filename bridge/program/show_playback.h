// Plays a show: its frames, universe by universe, each at its recorded
// offset from the start on a steady clock, once or looped (a loop starts
// again at the first key frame; a show that played nothing is not begun
// again). The frames go to a target per universe,
// which must take one at once (it keeps the newest when its interface is
// busy); a universe without a target is read and not played. What the
// reader finds wrong in the file (a damaged block passed over, a cut tail)
// is told to the caller as it comes. One thread; it allocates nothing once
// the show is open.
#pragma once
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/frame.h"
#include "show/show_cursor.h"
#include "show/show_reader.h"

namespace bridge {
namespace program {

class PlayTarget {
public:
    virtual void Put(const Frame& frame) = 0;

protected:
    ~PlayTarget() = default;
};

// How late the frames went to their targets, in steps of 0.1 ms up to 1 s.
class Lateness {
public:
    void Add(std::chrono::nanoseconds late);
    uint64_t Count() const { return count_; }
    // The quantile q (0-1) in milliseconds.
    double Quantile(double q) const;
    double Max() const { return max_; }

private:
    static constexpr size_t kBins = 10000;
    uint32_t bins_[kBins] = {};
    uint64_t count_ = 0;
    double max_ = 0;
};

struct PlayCounters {
    uint64_t frames = 0;  // frames handed to targets
    uint64_t rounds = 0;  // times the show was begun
};

class ShowPlayback {
public:
    using Clock = std::chrono::steady_clock;
    // Told of each thing the reader found, once per round: the result (Skipped,
    // EndTorn, EndUnfinished) and the show's time there.
    using Note = std::function<void(show::ReadResult what, show::Ticks at)>;

    // `data` outlives the playback.
    show::OpenResult Open(const uint8_t* data, size_t size);
    const show::ShowReader& Reader() const { return reader_; }
    void SetTarget(size_t universe, PlayTarget* target) { targets_[universe] = target; }
    void HandNotesTo(Note note) { note_ = std::move(note); }

    // Plays from now until the show's end (with `loop`, round after round)
    // or until `stop` is set (looked at least every 50 ms). Returns how the
    // last round ended (End, EndTorn, EndUnfinished), or NotOpen when
    // stopped.
    show::ReadResult Play(bool loop, const std::atomic<bool>& stop);

    const PlayCounters& Counters() const { return counters_; }
    const Lateness& Late() const { return late_; }

private:
    // The cursor's frames to the targets, its notes to the caller.
    class Sink final : public show::CursorSink {
    public:
        explicit Sink(ShowPlayback& playback) : playback_(playback) {}
        bool Take(size_t universe, const Frame& frame, show::Ticks due) override;
        void Note(show::ReadResult what, show::Ticks at) override;

    private:
        ShowPlayback& playback_;
    };
    // Waits until `at`; false when stopped first.
    bool WaitUntil(Clock::time_point at, const std::atomic<bool>& stop) const;
    Clock::duration OffsetOf(show::Ticks ticks) const;

    show::ShowReader reader_;
    show::ShowCursor cursor_;
    Sink sink_{*this};
    Clock::time_point start_;
    std::vector<PlayTarget*> targets_;
    Note note_;
    PlayCounters counters_;
    Lateness late_;
};

}  // namespace program
}  // namespace bridge
