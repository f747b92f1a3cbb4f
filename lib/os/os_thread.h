// Threads, the millisecond clock and sleeping.
#pragma once
#include <cstdint>

namespace os {

using ThreadProc = uint32_t (*)(void* arg);

// A joinable thread that runs one priority step above the thread that starts it
// (where the system lets us raise it; a refusal is ignored). Its name (at most
// 15 bytes) shows in debuggers and process listings where the system keeps
// one cheaply (Linux); elsewhere it is ignored.
class Thread {
public:
    Thread() = default;
    ~Thread();  // joins a thread that is still running
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    bool Start(ThreadProc proc, void* arg, const char* name = nullptr);
    bool IsStarted() const { return started_; }
    // Waits without time-out for the thread to end; nothing if none runs.
    void Join();

private:
    uint64_t handle_ = 0;
    bool started_ = false;
};

uint32_t CurrentThreadId();
// Priority of the calling thread in the system's own steps (larger runs first).
int CurrentThreadPriority();
void SleepMs(uint32_t ms);
// 32-bit millisecond clock that wraps every 49.7 days.
uint32_t NowMs();

}  // namespace os
