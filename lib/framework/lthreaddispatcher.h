// The dispatcher with its own worker thread. The worker waits in one call on
// its wake event, the handles of all armed signals and its message queue, and
// holds the lock for everything it does between two waits.
#pragma once
#include <atomic>
#include <cstdint>

#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

class LThreadDispatcher;

// The worker thread: who owns it, what it runs, and the thread itself.
struct LThread {
    LThreadDispatcher* owner;
    uint32_t (*procedure)(LThreadDispatcher* owner);
    os::Thread thread;
};

class LThreadDispatcher : public LDispatcher, public LHandler {
public:
    // Starts the worker and returns once it runs, or at once if the wake event
    // or the thread cannot be created: then IsRunning() is false and the
    // dispatcher must only be destroyed.
    explicit LThreadDispatcher(LDispatcherHost* host);
    // Stops and joins the worker. Never call it on the worker itself.
    ~LThreadDispatcher() override;

    bool IsRunning() const { return state_.load() == State::Running; }

    void Wake() override;
    void RequestEventDispatch() override;
    void AddSignal(LAsyncSignal* signal) override;
    void RemoveSignalLocked(LAsyncSignal* signal) override;
    void RemoveSignal(LAsyncSignal* signal) override;
    void Enter() override { lock_.Enter(); }
    void Leave() override;
    uint32_t Now() override { return os::NowMs(); }
    uint32_t ThreadId() override { return workerThreadId_.load(); }

private:
    enum class State { Starting, Running, Failed };

    static uint32_t WorkerProcedure(LThreadDispatcher* self);
    static uint32_t ThreadEntry(void* self);
    void RunPasses(class LArray& handles);
    void Act(uint32_t result, class LArray& handles);
    void FireSignal(uint64_t handle);
    void DrainThreadMessages();
    void Rebuild(class LArray& handles);

    os::RecursiveLock lock_;
    std::atomic<bool> stop_{false};
    bool eventRequested_ = false;
    LDispatcherHost* host_;
    std::atomic<uint32_t> workerThreadId_{0};
    std::atomic<State> state_{State::Starting};
    os::Event wake_;
    LThread worker_;
};
