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
    void RequestEventDispatch() VEXA_REQUIRES(this) override;
    void AddSignal(LAsyncSignal* signal) VEXA_REQUIRES(this) override;
    void RemoveSignalTakingLock(LAsyncSignal* signal) override;
    void RemoveSignal(LAsyncSignal* signal) VEXA_REQUIRES(this) override;
    // lock_ is how this dispatcher implements its lock: the analysis knows the
    // two as different capabilities, so these three are not checked inside.
    void Enter() VEXA_ACQUIRE() VEXA_NO_THREAD_SAFETY_ANALYSIS override { lock_.Enter(); }
    void Leave() VEXA_RELEASE() VEXA_NO_THREAD_SAFETY_ANALYSIS override;
    uint32_t Now() override { return os::NowMs(); }
    uint32_t ThreadId() override { return workerThreadId_.load(); }

private:
    enum class State { Starting, Running, Failed };

    // Holds the lock for one stretch of the worker's own work and releases it
    // with LeaveWithoutWake.
    class VEXA_SCOPED_CAPABILITY WorkerLock {
    public:
        explicit WorkerLock(LThreadDispatcher* d) VEXA_ACQUIRE(d) : d_(d) { d_->Enter(); }
        ~WorkerLock() VEXA_RELEASE() { d_->LeaveWithoutWake(); }
        WorkerLock(const WorkerLock&) = delete;
        WorkerLock& operator=(const WorkerLock&) = delete;

    private:
        LThreadDispatcher* d_;
    };

    static uint32_t WorkerProcedure(LThreadDispatcher* self);
    static uint32_t ThreadEntry(void* self);
    void RunPasses(class LArray& handles);
    // The worker's release at the end of a pass: unlike Leave it does not wake
    // the worker, which would only make it spin through empty passes.
    void LeaveWithoutWake() VEXA_RELEASE() VEXA_NO_THREAD_SAFETY_ANALYSIS { lock_.Leave(); }
    void Act(uint32_t result, class LArray& handles) VEXA_REQUIRES(this);
    void FireSignal(uint64_t handle) VEXA_REQUIRES(this);
    void DrainThreadMessages() VEXA_REQUIRES(this);
    void Rebuild(class LArray& handles) VEXA_REQUIRES(this);

    os::RecursiveLock lock_;
    std::atomic<bool> stop_{false};
    bool eventRequested_ VEXA_GUARDED_BY(this) = false;
    LDispatcherHost* host_;
    std::atomic<uint32_t> workerThreadId_{0};
    std::atomic<State> state_{State::Starting};
    os::Event wake_;
    LThread worker_;
};
