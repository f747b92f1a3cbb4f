// Noted events: a flag that its owner raises under the dispatcher lock and that
// reaches the owner later, on the worker, as "LAsyncEvent_Note".
#pragma once

#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"

// A handler embedded in every event; its expiry becomes the event's note.
class LTimer : public LHandler, public LLink {
public:
    explicit LTimer(LHandler* parent) : LHandler(parent) {}
    ~LTimer() override { Disarm(); }
    // Unlinks the timer from whichever process-wide timer queue holds it.
    void Disarm();
};

// The two process-wide timer queues an armed LTimer sits in.
LQueue& LTimerQueue(int index);

class LAsyncEvent : public LHandler, public LLink {
public:
    LAsyncEvent(LHandler* parent, LDispatcher* dispatcher);
    ~LAsyncEvent() override;

    // Queues the event for delivery unless a note is already on its way.
    // Dispatcher lock held.
    void Note() VEXA_REQUIRES(dispatcher_);
    // Withdraws a pending note. Takes the dispatcher lock itself.
    void Cancel();
    bool IsPending() const { return IsQueued() || timer.IsQueued(); }
    // The dispatcher whose lock guards the event.
    LDispatcher* Dispatcher() const VEXA_RETURN_CAPABILITY(dispatcher_) { return dispatcher_; }

    // "LTimer_Expire" from its own timer becomes "LAsyncEvent_Note".
    LMessage Route(const LMessage& message) override;

    LTimer timer;

private:
    LDispatcher* dispatcher_;
};
