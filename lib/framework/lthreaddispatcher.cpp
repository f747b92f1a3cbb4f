#include "framework/lthreaddispatcher.h"

#include <algorithm>

#include "framework/lasyncsignal.h"
#include "os/os_wait.h"

LThreadDispatcher::LThreadDispatcher(LDispatcherHost* host)
    : LHandler(nullptr), host_(host), worker_{this, &LThreadDispatcher::WorkerProcedure, {}}
{
    if (wake_.Create()) ends_.SetWake(wake_.Handle());
    if (!wake_.IsValid() || !worker_.thread.Start(&LThreadDispatcher::ThreadEntry, this, "vexa-worker")) {
        state_.store(State::Failed);
        return;
    }
    // The worker publishes its id (or its failure) first thing.
    while (state_.load() == State::Starting) os::SleepMs(1);
}

LThreadDispatcher::~LThreadDispatcher()
{
    stop_.store(true);
    wake_.Set();
    worker_.thread.Join();
    if (host_ != nullptr) host_->OnDispatcherStopped();
    // A completer still inside the end queue may be setting the event.
    ends_.SetWake(0);
    wake_.Close();
}

uint32_t LThreadDispatcher::ThreadEntry(void* self)
{
    auto* dispatcher = static_cast<LThreadDispatcher*>(self);
    return dispatcher->worker_.procedure(dispatcher);
}

namespace {
// Back-off after failed waits: doubles from the first to the last.
constexpr uint32_t kFirstBackOffMs = 1;
constexpr uint32_t kLastBackOffMs = 100;
}  // namespace

uint32_t LThreadDispatcher::WorkerProcedure(LThreadDispatcher* self)
{
    bool ready = false;
    {
        WorkerLock lock(self);
        const LAsyncSignal* none = nullptr;
        ready = self->waitSignals_.Insert(0, &none) && self->wait_.Keep(0, self->wake_.Handle());
    }
    if (!ready) {
        // Without its wake event in the wait set the worker could never be stopped.
        self->state_.store(State::Failed);
        return 1;
    }
    os::CreateThreadMessageQueue();
    self->workerThreadId_.store(os::CurrentThreadId());
    self->state_.store(State::Running);
    self->RunPasses();
    {
        // Records of calls whose owners have gone are the worker's to free.
        WorkerLock lock(self);
        self->DrainThreadMessages();
    }
    os::DestroyThreadMessageQueue();
    return 0;
}

void LThreadDispatcher::RunPasses()
{
    uint32_t timeout = 0;  // the first wait only looks
    bool prepared = false;
    {
        // Readied under the lock: owners disarm a signal under it before
        // they close its handle.
        WorkerLock lock(this);
        prepared = wait_.PrepareKept();
    }
    while (!stop_.load()) {
        // Ends queued already: the wait only looks. Told before either wait,
        // so an end that arrives meanwhile wakes a back-off too.
        const uint32_t pause = ends_.Wait() ? timeout : 0;
        const bool waited = prepared && wait_.Block(pause);
        const uint32_t found = waited ? 0 : BackOff(pause);
        ends_.Awake();
        if (waited) backOffMs_ = 0;
        // Released at the end of the pass without a wake: waking itself
        // would make the worker spin.
        WorkerLock lock(this);
        if (waited) {
            Act(wait_.CollectKept());
        } else {
            ActAfterBackOff(found);
        }
        ServeEnds();
        DeliverPendingEvents();
        ReleaseRetiredSlots();
        if (unslotted_ > 0) SlotTheUnslotted();
        prepared = wait_.PrepareKept();
        timeout = NextTimeout();
        // The wait just readied sees every change made so far.
        wakeOnLeave_ = false;
    }
}

uint32_t LThreadDispatcher::BackOff(uint32_t timeout)
{
    // The signals stay armed: the next pass waits on them again.
    backOffMs_ = backOffMs_ == 0 ? kFirstBackOffMs : backOffMs_ * 2;
    if (backOffMs_ > kLastBackOffMs) backOffMs_ = kLastBackOffMs;
    const uint32_t pause = timeout < backOffMs_ ? timeout : backOffMs_;
    const os::WaitHandle wake = wake_.Handle();
    const uint32_t result = os::WaitForWork(&wake, 1, pause);
    if (result != os::kWaitFailed) return result;
    os::SleepMs(pause);
    return os::kWaitTimeout;
}

void LThreadDispatcher::ActAfterBackOff(uint32_t found)
{
    if (found == 0) wake_.Reset();
    if (found == 1) DrainThreadMessages();
    ExpireTimers();
}

void LThreadDispatcher::Act(uint32_t result)
{
    if (result == os::kWaitReady) {
        // Every slot seen signalled is served in this pass, in the order its
        // signal was armed (so completions per transport queue keep theirs).
        const uint32_t* ready = wait_.Ready();
        firing_.Truncate(0);
        for (uint32_t n = 0; n < wait_.ReadyCount(); ++n) {
            const uint32_t slot = ready[n];
            if (slot == 0) {
                wake_.Reset();
                continue;
            }
            LAsyncSignal* signal =
                slot < waitSignals_.count ? *static_cast<LAsyncSignal**>(waitSignals_.At(slot)) : nullptr;
            if (signal == nullptr) continue;
            const Firing firing{signal->armOrder, slot};
            if (!firing_.Insert(firing_.count, &firing)) FireSlot(slot);  // no room to sort: fired as found
        }
        auto* order = static_cast<Firing*>(firing_.data);
        std::sort(order, order + firing_.count, [](const Firing& a, const Firing& b) { return a.order < b.order; });
        for (uint32_t n = 0; n < firing_.count; ++n) FireSlot(order[n].slot);
        if (wait_.MessageWaiting()) DrainThreadMessages();
    }
    // Due timers expire in every pass that did not fail, also while handles
    // keep the wait from timing out.
    if (result != os::kWaitFailed) ExpireTimers();
}

void LThreadDispatcher::FireSlot(uint32_t slot)
{
    if (slot >= waitSignals_.count) return;
    LAsyncSignal* signal = *static_cast<LAsyncSignal**>(waitSignals_.At(slot));
    // Cleared: disarmed (or gone) since the wait began, perhaps by a signal
    // fired earlier in this pass. Armed again on another handle: that one
    // was not waited on yet.
    if (signal == nullptr || signal->Handle() != wait_.KeptHandle(slot)) return;
    // Fired means disarmed: the owner arms it again if it wants another wait.
    Unqueue(signal);
    LMessage{kLAsyncSignal_X, signal, signal->Parent()}.Deliver();
}

void LThreadDispatcher::DrainThreadMessages()
{
    os::ThreadMessage msg;
    while (os::PeekThreadMsg(&msg)) {
        if (msg.window == nullptr && msg.message == os::kCallMessage) {
            RunThreadCall(reinterpret_cast<LThreadCall*>(msg.wParam));
        } else if (!stop_.load()) {
            os::DispatchThreadMsg(msg);
        }
    }
}

void LThreadDispatcher::ServeEnds()
{
    // Bounded by what was queued at the start: an end queued by a handler
    // of this pass waits for the next one, so no pass runs for ever.
    for (uint32_t due = ends_.Count(); due > 0; --due) {
        os::EndNode* node = ends_.Pop();
        if (node == nullptr) return;
        auto* signal = static_cast<LAsyncSignal*>(node->owner);
        LMessage{kLAsyncSignal_X, signal, signal->Parent()}.Deliver();
    }
}

bool LThreadDispatcher::Slot(LAsyncSignal* signal)
{
    uint32_t slot = waitSignals_.count;
    if (freeSlots_.count > 0) {
        slot = *static_cast<uint32_t*>(freeSlots_.At(freeSlots_.count - 1));
        freeSlots_.Truncate(freeSlots_.count - 1);
        *static_cast<LAsyncSignal**>(waitSignals_.At(slot)) = signal;
    } else if (!waitSignals_.Insert(slot, &signal)) {
        return false;
    }
    signal->waitSlot = slot;
    signal->keptHandle = signal->Handle();
    // A handle the system refuses is kept all the same: the waits fail, and
    // the worker backs off, until it is disarmed.
    (void)wait_.Keep(slot, signal->keptHandle);
    return true;
}

void LThreadDispatcher::SlotTheUnslotted()
{
    for (LLink* link = SignalQueue().Head(); link != nullptr && unslotted_ > 0; link = LQueue::After(link)) {
        auto* signal = static_cast<LAsyncSignal*>(link);
        if (signal->waitSlot != LAsyncSignal::kNoWaitSlot) continue;
        if (!Slot(signal)) return;
        --unslotted_;
    }
}

void LThreadDispatcher::Unqueue(LAsyncSignal* signal)
{
    LAsyncSignal* before = signal->armedBefore;
    auto* after = static_cast<LAsyncSignal*>(LQueue::After(signal));
    SignalQueue().RemoveAfter(before, signal);
    if (after != nullptr) {
        after->armedBefore = before;
    } else {
        lastArmed_ = before;
    }
    signal->armedBefore = nullptr;
    const uint32_t slot = signal->waitSlot;
    signal->waitSlot = LAsyncSignal::kNoWaitSlot;
    if (slot == LAsyncSignal::kNoWaitSlot) {
        --unslotted_;
        return;
    }
    *static_cast<LAsyncSignal**>(waitSignals_.At(slot)) = nullptr;
    wait_.Drop(slot);
    // A wait under way may hold the handle, which its owner may close next.
    wakeOnLeave_ = true;
    // Should the list be unable to grow, the slot is simply not used again.
    (void)retiredSlots_.Insert(retiredSlots_.count, &slot);
}

void LThreadDispatcher::ReleaseRetiredSlots()
{
    for (uint32_t n = 0; n < retiredSlots_.count; ++n) {
        if (!freeSlots_.Insert(freeSlots_.count, retiredSlots_.At(n))) break;
    }
    retiredSlots_.Truncate(0);
}

void LThreadDispatcher::Wake() { wake_.Set(); }

void LThreadDispatcher::RequestEventDispatch()
{
    wakeOnLeave_ = true;
    if (eventRequested_) return;
    eventRequested_ = true;
    if (host_ != nullptr) host_->OnEventsPending();
}

void LThreadDispatcher::AddSignal(LAsyncSignal* signal)
{
    if (signal->IsQueued()) {
        // Armed again before it fired: it keeps its place, on the handle
        // stored now.
        if (signal->waitSlot != LAsyncSignal::kNoWaitSlot && signal->keptHandle != signal->Handle()) {
            signal->keptHandle = signal->Handle();
            (void)wait_.Keep(signal->waitSlot, signal->keptHandle);
            wakeOnLeave_ = true;
        }
        return;
    }
    SignalQueue().Append(signal);
    signal->armedBefore = lastArmed_;
    lastArmed_ = signal;
    signal->armOrder = ++armings_;
    if (!Slot(signal)) ++unslotted_;  // a later pass gives it one
    wakeOnLeave_ = true;
}

void LThreadDispatcher::RemoveSignalTakingLock(LAsyncSignal* signal)
{
    if (signal == nullptr) return;
    LDispatcherLock lock(this);
    RemoveSignal(signal);
}

void LThreadDispatcher::RemoveSignal(LAsyncSignal* signal)
{
    // Out of the wait set too, so that a wait already under way cannot fire it.
    if (signal == nullptr || !signal->IsQueued()) return;
    Unqueue(signal);
}

void LThreadDispatcher::Leave()
{
    // Ends of transfers started under the lock wake the worker through the
    // end queue, and a new first timer wakes it when it is started; a call
    // that changed nothing else the worker waits on leaves it asleep.
    const bool wake = wakeOnLeave_;
    wakeOnLeave_ = false;
    lock_.Leave();
    if (wake) Wake();
}
