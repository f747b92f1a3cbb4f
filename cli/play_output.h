// One interface that `vexa play` writes to: the newest frame goes to the
// library at once when its buffer is free (Vexa_Write with no wait); when
// it is not, the frame waits here, a newer one replacing it, and a thread
// of its own writes it as soon as Vexa_WaitWritable says the buffer is
// back. So a frame never waits behind an older one, and the player's clock
// never waits for an interface.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

#include "common/frame.h"
#include "program/show_playback.h"
#include "vexa.h"

namespace vexacli {

class PlayOutput final : public bridge::program::PlayTarget {
public:
    explicit PlayOutput(VexaHandle handle);
    ~PlayOutput();
    PlayOutput(const PlayOutput&) = delete;
    PlayOutput& operator=(const PlayOutput&) = delete;

    void Put(const bridge::Frame& frame) override;
    // Ends the thread; a frame still waiting is dropped.
    void Stop();

    uint64_t Written() const;
    uint64_t Replaced() const;

private:
    void Run();
    bool WriteLocked(const bridge::Frame& frame);

    VexaHandle handle_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    bridge::Frame pending_;
    bool hasPending_ = false;
    bool stop_ = false;
    uint64_t written_ = 0;
    uint64_t replaced_ = 0;
    std::thread thread_;
};

}  // namespace vexacli
