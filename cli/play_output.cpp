/*
 * Writes frames to one handle from two threads. Put writes directly while nothing is pending, and
 * otherwise leaves its frame for Run, which retries once the handle is writable. mutex_ guards the
 * pending frame, the flags, the counters and the writes.
 */
#include "play_output.h"

namespace vexacli {

PlayOutput::PlayOutput(VexaHandle handle) : handle_(handle)
{
    thread_ = std::thread([this] { Run(); });
}

PlayOutput::~PlayOutput() { Stop(); }

void PlayOutput::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Set under the lock, so Run cannot miss it between testing its condition and falling
        // asleep.
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

// Under the lock, so that the two threads never write at once.
bool PlayOutput::WriteLocked(const bridge::Frame& frame)
{
    if (Vexa_Write(handle_, frame.bytes, frame.size, 0) == 0) return false;
    ++written_;
    return true;
}

void PlayOutput::Put(const bridge::Frame& frame)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!hasPending_ && WriteLocked(frame)) return;
        if (hasPending_) ++replaced_;
        pending_ = frame;
        hasPending_ = true;
    }
    wake_.notify_one();
}

void PlayOutput::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stop_ || hasPending_; });
        if (stop_) return;
        // Put can replace pending_ during the wait, so the newest frame is what gets written
        // afterwards.
        lock.unlock();
        // Bounded, so that Stop is seen while an interface is away.
        Vexa_WaitWritable(handle_, 100);
        lock.lock();
        // A refused write leaves hasPending_ set, and the loop tries again.
        if (hasPending_ && WriteLocked(pending_)) hasPending_ = false;
    }
}

uint64_t PlayOutput::Written() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return written_;
}

uint64_t PlayOutput::Replaced() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return replaced_;
}

}  // namespace vexacli
