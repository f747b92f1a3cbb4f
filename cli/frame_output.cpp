/*
 * Passes frames to the library and follows their fate through the handle's status counters. A
 * sender calls WaitTurn and Write for each frame, then Finish once before the device closes. Write
 * and Finish both go through Look, which keeps the away state and the failure count that WaitTurn
 * and Finish rely on. All times come from one stopwatch held by the object.
 */
#include "frame_output.h"

#include <cstdio>
#include <string>

namespace vexacli {

namespace {

// The messages below say 1 s in words, so they have to change along with this value.
constexpr uint32_t kWriteTimeoutMs = 1000;

std::string Seconds(double seconds)
{
    char text[32];
    std::snprintf(text, sizeof text, "%.1f s", seconds);
    return text;
}

}  // namespace

FrameOutput::FrameOutput(const OpenInterface& device, bool paceOnLine) : device_(device), paceOnLine_(paceOnLine) {}

void FrameOutput::WaitTurn() const
{
    // lastWriteAt_ is negative until the first write, which therefore does not wait. After a write
    // at 2.000 s the next turn comes at about 2.023 s.
    if (lastWriteAt_ >= 0 && (away_ || paceOnLine_)) clock_.SleepUntil(lastWriteAt_ + 1.0 / kLineFramesPerSecond);
}

bool FrameOutput::Write(const std::vector<uint8_t>& frame)
{
    lastWriteAt_ = clock_.Seconds();
    // Must be saved before the write, so that a failure of this frame shows in Finish as a count
    // above the saved one.
    failedBeforeLast_ = failed_;
    if (Vexa_Write(device_.Get(), frame.data(), static_cast<uint32_t>(frame.size()), kWriteTimeoutMs) == 0) {
        PrintError("the interface " + device_.Id() + " did not take the frame within 1 s",
                   "is it still plugged in? `vexa status -d " + device_.Id() + "` shows its state");
        return false;
    }
    VexaStatus status{};
    status.size = sizeof status;
    // The result is ignored on purpose of the return value: the frame was taken, and without a
    // status the earlier state simply stays.
    Look(&status);
    return true;
}

bool FrameOutput::Look(VexaStatus* status)
{
    if (Vexa_GetStatus(device_.Get(), status) == 0) return false;
    failed_ = status->writes_failed;
    const bool away = status->state == VEXA_STATE_DISCONNECTED;
    // Compared with the state at the last look, so each going and coming is said once and not for
    // every frame.
    if (away && !away_) {
        awaySince_ = clock_.Seconds();
        PrintError("the interface " + device_.Id() + " went away " + Seconds(awaySince_) + " in",
                   "going on meanwhile; it gets the newest frame when it comes back");
    } else if (!away && away_) {
        PrintError("the interface " + device_.Id() + " is back (away for " + Seconds(clock_.Seconds() - awaySince_) +
                   ")");
    }
    away_ = away;
    return true;
}

bool FrameOutput::Finish()
{
    const Stopwatch wait;
    VexaStatus status{};
    status.size = sizeof status;
    // Polls about every 5 ms, since a frame that was taken may still be waiting to go out.
    while (wait.Seconds() < 1.0) {
        if (Look(&status)) {
            if (away_) {
                PrintError("the interface " + device_.Id() + " did not come back: the last frame did not reach it",
                           "plug it in again; `vexa list` shows what is attached");
                return false;
            }
            // Every frame written has been taken, failed, or been replaced by
            // a newer one while the interface was away (the newest of those
            // is sent again, and counted as sent, when it comes back).
            const bool settled =
                status.frames_sent + status.frames_replaced + status.writes_failed >= status.frames_written;
            // Only failures since the last write count against the result. With 10 written, 8
            // sent, 1 replaced and 1 failed, all are settled: true if that failure was already
            // known before the last write, otherwise the error below.
            if (settled && status.writes_failed == failedBeforeLast_) return true;
            // Nothing is left in flight, so waiting longer could not undo the failure.
            if (settled) break;
        }
        wait.SleepUntil(wait.Seconds() + 0.005);
    }
    PrintError("the interface " + device_.Id() + " did not send the frame",
               "is it still plugged in? `vexa status -d " + device_.Id() + "` shows its state");
    return false;
}

}  // namespace vexacli
