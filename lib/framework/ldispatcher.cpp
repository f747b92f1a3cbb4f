#include "framework/ldispatcher.h"

#include "framework/lasyncevent.h"

namespace {
int32_t Diff(uint32_t a, uint32_t b) { return static_cast<int32_t>(a - b); }
}  // namespace

LDispatcher::~LDispatcher()
{
    signals_.Clear();
    pendingEvents_.Clear();
    timers_.Clear();
}

void LDispatcher::StartTimer(LAsyncTimer* timer, const int32_t& delay)
{
    timers_.Remove(timer);
    const uint32_t now = Now();
    timer->expiry = now + static_cast<uint32_t>(delay);
    // Behind every timer that expires at the same time or earlier, so equal
    // expiries run in start order.
    LLink* before = nullptr;
    for (LLink* link = timers_.Head(); link != nullptr; link = LQueue::After(link)) {
        if (Diff(static_cast<LAsyncTimer*>(link)->expiry, now) > delay) break;
        before = link;
    }
    timers_.InsertAfter(before, timer);
    // A new first timer shortens the worker's time-out.
    if (before == nullptr) Wake();
}

void LDispatcher::ExpireTimers()
{
    while (LLink* link = timers_.Head()) {
        auto* timer = static_cast<LAsyncTimer*>(link);
        if (Diff(timer->expiry, Now()) > 0) return;
        timers_.Remove(link);
        LMessage{kLAsyncTimer_Expire, timer, timer->Parent()}.Deliver();
    }
}

void LDispatcher::DeliverPendingEvents()
{
    uint32_t due = 0;
    for (LLink* link = pendingEvents_.Head(); link != nullptr; link = LQueue::After(link)) ++due;
    for (; due > 0; --due) {
        LLink* link = pendingEvents_.PopFront();
        if (link == nullptr) return;
        // Unlinked first, so that the event can be noted again while it is delivered.
        auto* event = static_cast<LAsyncEvent*>(link);
        LMessage{kLTimer_Expire, &event->timer, event}.Deliver();
    }
}

uint32_t LDispatcher::NextTimeout()
{
    if (!pendingEvents_.IsEmpty()) return 0;
    LLink* first = timers_.Head();
    if (first == nullptr) return kIdleTimeoutMs;
    const int32_t d = Diff(static_cast<LAsyncTimer*>(first)->expiry, Now());
    return d >= 0 ? static_cast<uint32_t>(d) : 0;
}
