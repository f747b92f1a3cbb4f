// Frames handed to an open interface by the commands that send: each write
// taken within 1 s, the pace held while the interface is away, its going and
// coming back said as they happen, and the end confirmed before the handle
// closes.
#pragma once
#include <cstdint>
#include <vector>

#include "interface.h"
#include "pacing.h"

namespace vexacli {

// The most frames a second a DMX512 line carries with all 512 slots (a break,
// the mark after it and 513 slots of 44 us each: 22.7 ms a frame). No
// interface takes frames faster for long, so nothing is lost by writing no
// faster than this where the interface does not set the pace itself.
constexpr double kLineFramesPerSecond = 44;

class FrameOutput {
public:
    // paceOnLine: write at most kLineFramesPerSecond frames a second even
    // while the interface takes them faster (for a fade, whose frames only
    // need to be as many as the line can show).
    FrameOutput(const OpenInterface& device, bool paceOnLine);

    // Waits until the next frame may be written: at once, or 1/44 s after
    // the one before while the interface is away (a handle whose interface
    // is away takes frames at once, so nothing else would hold the pace) or
    // when pacing on the line.
    void WaitTurn() const;
    // Hands one frame to the interface; false (with the reason printed)
    // when the library did not take it within 1 s. Says on standard error
    // when the interface has gone away or come back since the write before.
    bool Write(const std::vector<uint8_t>& frame);
    // Waits up to 1 s until the frames written have gone out; false (with
    // the reason printed) when they did not, at once when the interface is
    // away.
    bool Finish();

private:
    // Reads the handle's status into *status and says when the interface
    // has gone or come back; false when there is no status.
    bool Look(VexaStatus* status);

    const OpenInterface& device_;
    const bool paceOnLine_;
    const Stopwatch clock_;
    double lastWriteAt_ = -1;
    bool away_ = false;
    double awaySince_ = 0;
    uint64_t failed_ = 0;            // writes_failed at the last look
    uint64_t failedBeforeLast_ = 0;  // and when the last frame was written
};

}  // namespace vexacli
