// The dispatcher: the lock under which every handler, engine and transport
// object is touched, and the services its worker runs between two waits
// (signals, timers, noted events).
#pragma once
#include <cstdint>

#include "framework/lhandler.h"
#include "framework/lqueue.h"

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

class LDispatcher {
public:
    LDispatcher() = default;
    LDispatcher(const LDispatcher&) = delete;
    LDispatcher& operator=(const LDispatcher&) = delete;

    // Arms or re-arms a timer to expire delay ms after now. Lock held.
    virtual void StartTimer(LAsyncTimer* timer, const int32_t& delay);
    // Makes the worker leave its wait. Any thread, no lock needed.
    virtual void Wake() {}
    // Called by a note right after it queued an event. Lock held.
    virtual void RequestEventDispatch() = 0;
    // Queues an armed signal (its handle already stored). Lock held.
    virtual void AddSignal(LAsyncSignal* signal) = 0;
    // RemoveSignal under the lock, taken here.
    virtual void RemoveSignalLocked(LAsyncSignal* signal) = 0;
    // Unqueues a signal; ignored for null or unqueued signals. Lock held.
    virtual void RemoveSignal(LAsyncSignal* signal) = 0;
    // Unlinks whatever is still queued; nobody is told.
    virtual ~LDispatcher();
    virtual void Enter() = 0;
    // Leaves the lock and wakes the worker, so that it rebuilds its wait set.
    virtual void Leave() = 0;
    // Wrapping 32-bit millisecond clock; all comparisons use signed differences.
    virtual uint32_t Now() = 0;
    virtual uint32_t ThreadId() = 0;

    LQueue& TimerQueue() { return timers_; }
    LQueue& PendingEventQueue() { return pendingEvents_; }
    LQueue& SignalQueue() { return signals_; }

    // Worker side, lock held. Delivers "LAsyncTimer_Expire" for every due timer.
    void ExpireTimers();
    // Delivers the events noted before this call, in note order. Events noted
    // meanwhile stay queued for the next pass, so a handler that keeps noting
    // cannot hold the worker in one pass.
    void DeliverPendingEvents();
    // The next wait's time-out: 0 while noted events wait, else until the
    // first timer is due, else kIdleTimeoutMs.
    uint32_t NextTimeout();

private:
    LQueue timers_;
    LQueue pendingEvents_;
    LQueue signals_;
};

// Scoped Enter/Leave of a dispatcher's lock.
class LDispatcherLock {
public:
    explicit LDispatcherLock(LDispatcher* d) : d_(d) { d_->Enter(); }
    ~LDispatcherLock() { d_->Leave(); }
    LDispatcherLock(const LDispatcherLock&) = delete;
    LDispatcherLock& operator=(const LDispatcherLock&) = delete;

private:
    LDispatcher* d_;
};
