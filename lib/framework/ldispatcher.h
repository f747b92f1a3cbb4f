// The dispatcher: the lock under which every handler, engine and transport
// object is touched, and the services its worker runs between two waits
// (signals, timers, noted events).
#pragma once
#include <cassert>
#include <cstdint>

#include "framework/lhandler.h"
#include "framework/lqueue.h"
#include "os/os_annotations.h"
#include "os/os_end_queue.h"

class LAsyncSignal;

// What the timer service needs of a timer: a handler whose parent receives
// "LAsyncTimer_Expire", a link for the timer queue, and an expiry time on the
// dispatcher's wrapping millisecond clock.
class LAsyncTimer : public LHandler, public LLink {
public:
    explicit LAsyncTimer(LHandler* parent) : LHandler(parent) {}
    uint32_t expiry = 0;
};

// Given to a dispatcher by whoever creates it.
class LDispatcherHost {
public:
    virtual ~LDispatcherHost() = default;
    // Called by the dispatcher's destructor once the worker has ended.
    virtual void OnDispatcherStopped() = 0;
    // Called by the first RequestEventDispatch of a dispatcher.
    virtual void OnEventsPending() = 0;
};

// Time-out of a wait with no timer queued: long, but finite.
constexpr uint32_t kIdleTimeoutMs = 0x7FFFFFFF;

// The dispatcher is itself the lock (a capability for the analysis): Enter and
// Leave take and release it, and everything marked "Lock held" requires it.
class VEXA_CAPABILITY("dispatcher lock") LDispatcher {
public:
    LDispatcher() = default;
    LDispatcher(const LDispatcher&) = delete;
    LDispatcher& operator=(const LDispatcher&) = delete;

    // Arms or re-arms a timer to expire delay ms after now. Lock held.
    virtual void StartTimer(LAsyncTimer* timer, const int32_t& delay) VEXA_REQUIRES(this);
    // Makes the worker leave its wait. Any thread, no lock needed.
    virtual void Wake() {}
    // Called by a note right after it queued an event. Lock held.
    virtual void RequestEventDispatch() VEXA_REQUIRES(this) = 0;
    // Queues an armed signal (its handle already stored). Lock held.
    virtual void AddSignal(LAsyncSignal* signal) VEXA_REQUIRES(this) = 0;
    // Takes the lock, does RemoveSignal and leaves it again (which wakes the
    // worker if the signal was armed), for callers that may or may not hold
    // it already.
    virtual void RemoveSignalTakingLock(LAsyncSignal* signal) = 0;
    // Unqueues a signal; ignored for null or unqueued signals. Lock held.
    virtual void RemoveSignal(LAsyncSignal* signal) VEXA_REQUIRES(this) = 0;
    // Unlinks whatever is still queued; nobody is told.
    virtual ~LDispatcher();
    virtual void Enter() VEXA_ACQUIRE() = 0;
    // Leaves the lock; wakes the worker when the holder changed what it waits
    // on (a signal armed or disarmed, an event noted).
    virtual void Leave() VEXA_RELEASE() = 0;
    // States, for the analysis, that the calling thread holds this lock where
    // the analysis cannot see it taken: the same dispatcher reached through
    // another object's pointer, or code the worker runs inside its pass.
    // Checks nothing at run time; every use says why it holds.
    void AssertHeld() const VEXA_ASSERT_CAPABILITY(this) {}
    // For an object that was made with the dispatcher the caller holds
    // (`held`), reaching it through its own pointer: the analysis sees two
    // locks where there is one. Checks, where assertions are on, that they
    // are the same.
    void AssertSameAs(const LDispatcher* held) const VEXA_REQUIRES(held) VEXA_ASSERT_CAPABILITY(this)
    {
        assert(held == this);
        (void)held;
    }
    // Where operations that end on other threads queue their ends, each
    // node's owner an LAsyncSignal that the worker fires for it; null when the
    // dispatcher has none (then each operation's own event is waited on).
    virtual os::EndQueue* Ends() { return nullptr; }
    // Wrapping 32-bit millisecond clock; all comparisons use signed differences.
    virtual uint32_t Now() = 0;
    virtual uint32_t ThreadId() = 0;

    // The queues, lock held.
    LQueue& TimerQueue() VEXA_REQUIRES(this) { return timers_; }
    LQueue& PendingEventQueue() VEXA_REQUIRES(this) { return pendingEvents_; }
    LQueue& SignalQueue() VEXA_REQUIRES(this) { return signals_; }

    // Worker side, lock held. Delivers "LAsyncTimer_Expire" for every due timer.
    void ExpireTimers() VEXA_REQUIRES(this);
    // Delivers the events noted before this call, in note order. Events noted
    // meanwhile stay queued for the next pass, so a handler that keeps noting
    // cannot hold the worker in one pass.
    void DeliverPendingEvents() VEXA_REQUIRES(this);
    // The next wait's time-out: 0 while noted events wait, else until the
    // first timer is due, else kIdleTimeoutMs.
    uint32_t NextTimeout() VEXA_REQUIRES(this);

private:
    LQueue timers_ VEXA_GUARDED_BY(this);
    LQueue pendingEvents_ VEXA_GUARDED_BY(this);
    LQueue signals_ VEXA_GUARDED_BY(this);
};

// Holds a dispatcher's lock for the rest of the scope; leaving it wakes the
// worker where Leave does.
class VEXA_SCOPED_CAPABILITY LDispatcherLock {
public:
    explicit LDispatcherLock(LDispatcher* d) VEXA_ACQUIRE(d) : d_(d) { d_->Enter(); }
    ~LDispatcherLock() VEXA_RELEASE() { d_->Leave(); }
    LDispatcherLock(const LDispatcherLock&) = delete;
    LDispatcherLock& operator=(const LDispatcherLock&) = delete;

private:
    LDispatcher* d_;
};
