// Plays a show on the caller's clock: the caller says how far the show has
// come (ticks since it began) and the cursor gives every frame due by then,
// each with the time it was due; it tells when the next one is. Once or
// looped: each round starts at the first key frame the reader can read, its
// time the round's zero, and the rounds follow each other at the show's
// length (its end block, or its last frame when it has none); a round in
// which the sink played no frame ends the play (a loop of nothing would only
// spin). Pure, no
// allocation: the blocking player (vexa play) and the bridge's timers both
// drive it.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/frame.h"
#include "show/show_reader.h"

namespace bridge {
namespace show {

class CursorSink {
public:
    // A frame of universe `universe` (an index into the show's universes),
    // due at `due` ticks since Begin; valid during the call. Frames of size 0
    // (a universe whose sources had gone) are not given. True when it was
    // played (a round in which nothing was is the play's last).
    virtual bool Take(size_t universe, const Frame& frame, Ticks due) = 0;
    // What the reader found in the first round (Skipped, EndTorn,
    // EndUnfinished) and the show's time there.
    virtual void Note(ReadResult /*what*/, Ticks /*at*/) {}

protected:
    ~CursorSink() = default;
};

class ShowCursor {
public:
    // Starts the play of the show `reader` has open, at tick 0. False when it
    // has no key block that can be read (nothing would play).
    bool Begin(ShowReader* reader, bool loop);

    // Gives every frame due at or before `elapsed` (ticks since Begin) to
    // `sink`, and ends rounds that are over. False once the play is over.
    bool Advance(Ticks elapsed, CursorSink& sink);
    // When, in ticks since Begin, Advance next has something to do: the next
    // frame, or the round's end. False once the play is over. What the
    // reader finds on the way is noted to `sink`.
    bool NextDue(CursorSink& sink, Ticks* at);

    bool Playing() const { return playing_; }
    // How the last round ended (End, EndTorn, EndUnfinished); NotOpen while
    // the first round lasts or before Begin.
    ReadResult Ended() const { return ended_; }
    uint64_t Rounds() const { return rounds_; }
    // Frames the sink played.
    uint64_t Frames() const { return frames_; }
    // Where the current round is, in ticks from its zero, at `elapsed`.
    Ticks PositionAt(Ticks elapsed) const { return elapsed > roundStart_ ? elapsed - roundStart_ : 0; }
    // The current round's length once its end is known (after its last
    // frame was read), else 0.
    Ticks RoundLength() const { return atEnd_ ? roundEnd_ - roundStart_ : 0; }

private:
    // Reads until a frame is pending or the round's end is known.
    void Fill(CursorSink& sink);
    bool StartRound();

    ShowReader* reader_ = nullptr;
    bool loop_ = false;
    bool playing_ = false;
    ReadResult ended_ = ReadResult::NotOpen;
    uint64_t rounds_ = 0;
    uint64_t frames_ = 0;
    uint64_t framesAtRound_ = 0;
    Ticks roundStart_ = 0;  // the round's zero, in ticks since Begin
    Ticks first_ = 0;       // the show's time at the round's zero
    Ticks last_ = 0;        // the latest frame time read this round
    bool pending_ = false;  // `next_` is read and not given yet
    ShowFrame next_;
    bool atEnd_ = false;  // the round's frames are all read; it ends at roundEnd_
    ReadResult endResult_ = ReadResult::End;
    Ticks roundEnd_ = 0;
};

}  // namespace show
}  // namespace bridge
