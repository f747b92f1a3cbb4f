#include "framework/lasyncevent.h"

#include "framework/ldispatcher.h"

namespace {
// Static storage: constructed at load, emptied (nothing freed) at unload.
LQueue timerQueues[2];
}  // namespace

LQueue& LTimerQueue(int index) { return timerQueues[index]; }

void LTimer::Disarm()
{
    if (IsQueued()) timerQueues[0].Remove(this);
    if (IsQueued()) timerQueues[1].Remove(this);
}

LAsyncEvent::LAsyncEvent(LHandler* parent, LDispatcher* dispatcher)
    : LHandler(parent), timer(this), dispatcher_(dispatcher)
{
}

LAsyncEvent::~LAsyncEvent()
{
    {
        LDispatcherLock lock(dispatcher_);
        dispatcher_->PendingEventQueue().Remove(this);
    }
    // The timer member is destroyed next; its notice passes through this
    // event's Route before the event's own notice follows.
}

void LAsyncEvent::Note()
{
    if (IsPending()) return;
    dispatcher_->PendingEventQueue().Append(this);
    dispatcher_->RequestEventDispatch();
}

void LAsyncEvent::Cancel()
{
    {
        LDispatcherLock lock(dispatcher_);
        dispatcher_->PendingEventQueue().Remove(this);
    }
    timer.Disarm();
}

LMessage LAsyncEvent::Route(const LMessage& message)
{
    if (message.sender == &timer && message.Is(kLTimer_Expire)) return Own(kLAsyncEvent_Note);
    return LHandler::Route(message);
}
