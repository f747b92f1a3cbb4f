/*
 * Maps the show's own times onto a steadily rising count of ticks since Begin. Fill reads ahead by
 * one frame or finds the round's end, and Advance and NextDue both work from what it left, so
 * asking for the next due time loses no frame.
 */
#include "show/show_cursor.h"

#include <algorithm>

namespace bridge {
namespace show {

bool ShowCursor::Begin(ShowReader* reader, bool loop)
{
    reader_ = reader;
    loop_ = loop;
    rounds_ = frames_ = framesAtRound_ = 0;
    roundStart_ = 0;
    ended_ = ReadResult::NotOpen;
    playing_ = StartRound();
    return playing_;
}

bool ShowCursor::StartRound()
{
    pending_ = false;
    atEnd_ = false;
    if (!reader_->SeekToKeyFrameBefore(0, &first_)) return false;
    last_ = first_;
    framesAtRound_ = frames_;
    ++rounds_;
    return true;
}

void ShowCursor::Fill(CursorSink& sink)
{
    while (!pending_ && !atEnd_) {
        const ReadResult r = reader_->Next(&next_);
        if (r == ReadResult::Frame) {
            last_ = std::max(last_, next_.time);
            pending_ = true;
        } else if (r == ReadResult::Skipped) {
            if (rounds_ == 1) sink.Note(r, last_);
        } else {
            // The show lasts until its end, also after its last frame.
            const Ticks end = r == ReadResult::End ? std::max(reader_->EndTime(), last_) : last_;
            atEnd_ = true;
            endResult_ = r;
            // With the round starting at 3000, a first key frame at 200 and the end at 1200, the
            // round ends at 4000.
            roundEnd_ = roundStart_ + (end - first_);
            if (rounds_ == 1 && r != ReadResult::End) sink.Note(r, last_);
        }
    }
}

bool ShowCursor::Advance(Ticks elapsed, CursorSink& sink)
{
    while (playing_) {
        Fill(sink);
        if (pending_) {
            const Ticks due = roundStart_ + (next_.time - first_);
            if (due > elapsed) return true;
            pending_ = false;
            if (next_.frame->size == 0) continue;
            if (sink.Take(next_.universe, *next_.frame, due)) ++frames_;
            continue;
        }
        if (roundEnd_ > elapsed) return true;
        ended_ = endResult_;
        const Ticks end = roundEnd_;
        // The frame count must be compared before StartRound, which resets framesAtRound_.
        if (!loop_ || frames_ == framesAtRound_ || !StartRound()) {
            playing_ = false;
            return false;
        }
        // The next round starts where the last one ended, not at `elapsed`, so late calls add no
        // drift.
        roundStart_ = end;
    }
    return false;
}

bool ShowCursor::NextDue(CursorSink& sink, Ticks* at)
{
    if (!playing_) return false;
    Fill(sink);
    *at = pending_ ? roundStart_ + (next_.time - first_) : roundEnd_;
    return true;
}

}  // namespace show
}  // namespace bridge
