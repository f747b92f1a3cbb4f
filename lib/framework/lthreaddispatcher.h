// The dispatcher with its own worker thread. The worker waits in one call on
// its wake event, the handles of all armed signals (any number of them) and
// its message queue, and holds the lock for everything it does between two
// waits: every armed signal whose handle the wait saw signalled fires in that
// pass, in the order the signals were armed. The wait set is kept between
// passes and changes only when a signal is armed or disarmed, so a pass costs
// what its ready signals cost, not what the set holds.
#pragma once
#include <atomic>
#include <cstdint>

#include "framework/ldispatcher.h"
#include "framework/lbuffer.h"
#include "framework/lhandler.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_wait.h"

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
    os::EndQueue* Ends() override { return &ends_; }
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
    void RunPasses();
    // After a failed wait: waits on the wake event and the message queue
    // alone for the back-off time, so that a wait that keeps failing neither
    // spins nor loses a signal. What that wait found (WaitForWork's result:
    // 0 the wake event, 1 a message), or kWaitTimeout.
    uint32_t BackOff(uint32_t timeout);
    // The worker's release at the end of a pass: unlike Leave it does not wake
    // the worker, which would only make it spin through empty passes.
    void LeaveWithoutWake() VEXA_RELEASE() VEXA_NO_THREAD_SAFETY_ANALYSIS { lock_.Leave(); }
    void Act(uint32_t result) VEXA_REQUIRES(this);
    // What a back-off wait found.
    void ActAfterBackOff(uint32_t found) VEXA_REQUIRES(this);
    // Fires the signal kept at `slot` of the wait set, if it is still armed
    // on the handle that was waited on there.
    void FireSlot(uint32_t slot) VEXA_REQUIRES(this);
    void DrainThreadMessages() VEXA_REQUIRES(this);
    // Fires the signal of every end queued when the pass began, in the order
    // they ended.
    void ServeEnds() VEXA_REQUIRES(this);
    // Gives an armed signal a slot of the wait set; false when the set
    // cannot grow (the signal then waits for a later pass to get one).
    bool Slot(LAsyncSignal* signal) VEXA_REQUIRES(this);
    // Gives slots to armed signals that could not get one when armed.
    void SlotTheUnslotted() VEXA_REQUIRES(this);
    // Takes a signal out of the signal queue and its slot out of the wait set.
    void Unqueue(LAsyncSignal* signal) VEXA_REQUIRES(this);
    // Slots freed since the last wait return to use once the wait that may
    // report them has been served, so that a report for a freed slot never
    // reaches the signal that takes the slot next.
    void ReleaseRetiredSlots() VEXA_REQUIRES(this);

    os::RecursiveLock lock_;
    std::atomic<bool> stop_{false};
    bool eventRequested_ VEXA_GUARDED_BY(this) = false;
    // Set by a change the worker must see before its wait ends by itself (a
    // signal armed or disarmed, an event noted); the next Leave wakes the
    // worker only then. Cleared when the worker readies its next wait.
    bool wakeOnLeave_ VEXA_GUARDED_BY(this) = false;
    // The worker's wait set: slot 0 its wake event, every other slot an
    // armed signal's handle. Kept between passes, changed under the lock
    // (Block, the wait itself, runs without it).
    os::WorkWait wait_;
    // The signal behind each slot (slot 0, the wake event, has none); an
    // entry is cleared when its signal is disarmed, so that a fired slot
    // never reaches a signal that has gone.
    LArray waitSignals_ VEXA_GUARDED_BY(this){sizeof(void*), 16};  // of LAsyncSignal*
    LArray freeSlots_ VEXA_GUARDED_BY(this){sizeof(uint32_t), 16};
    LArray retiredSlots_ VEXA_GUARDED_BY(this){sizeof(uint32_t), 16};
    // The ready slots of a pass, put in arming order.
    struct Firing {
        uint64_t order;
        uint32_t slot;
    };
    LArray firing_ VEXA_GUARDED_BY(this){sizeof(Firing), 16};
    LAsyncSignal* lastArmed_ VEXA_GUARDED_BY(this) = nullptr;
    uint64_t armings_ VEXA_GUARDED_BY(this) = 0;
    // Armed signals that have no slot yet (the set could not grow).
    uint32_t unslotted_ VEXA_GUARDED_BY(this) = 0;
    // The back-off after failed waits, ms; 0 while waits succeed.
    uint32_t backOffMs_ = 0;
    LDispatcherHost* host_;
    std::atomic<uint32_t> workerThreadId_{0};
    std::atomic<State> state_{State::Starting};
    os::Event wake_;
    // Ends of operations on other threads; they set wake_ when the worker waits.
    os::EndQueue ends_;
    LThread worker_;
};
