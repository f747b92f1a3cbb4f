#include "framework/lthreaddispatcher.h"

#include "framework/lasyncsignal.h"
#include "os/os_wait.h"

LThreadDispatcher::LThreadDispatcher(LDispatcherHost* host)
    : LHandler(nullptr), host_(host), worker_{this, &LThreadDispatcher::WorkerProcedure, {}}
{
    if (!wake_.Create() || !worker_.thread.Start(&LThreadDispatcher::ThreadEntry, this, "vexa-worker")) {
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
    LArray handles(sizeof(os::WaitHandle), 16);
    const os::WaitHandle wake = self->wake_.Handle();
    bool ready = handles.Insert(0, &wake);
    {
        WorkerLock lock(self);
        const LAsyncSignal* none = nullptr;
        ready = ready && self->waitSignals_.Insert(0, &none);
    }
    if (!ready) {
        // Without its wake event in the wait set the worker could never be stopped.
        self->state_.store(State::Failed);
        return 1;
    }
    os::WorkWait wait;
    os::CreateThreadMessageQueue();
    self->workerThreadId_.store(os::CurrentThreadId());
    self->state_.store(State::Running);
    self->RunPasses(wait, handles);
    {
        // Records of calls whose owners have gone are the worker's to free.
        WorkerLock lock(self);
        self->DrainThreadMessages();
    }
    os::DestroyThreadMessageQueue();
    return 0;
}

void LThreadDispatcher::RunPasses(os::WorkWait& wait, LArray& handles)
{
    uint32_t timeout = 0;  // the first wait only looks
    while (!stop_.load()) {
        uint32_t result = wait.Wait(static_cast<const os::WaitHandle*>(handles.data), handles.count, timeout);
        if (result == os::kWaitFailed) {
            result = BackOff(wait, handles, timeout);
        } else {
            backOffMs_ = 0;
        }
        // Released at the end of the pass without a wake: waking itself
        // would make the worker spin.
        WorkerLock lock(this);
        Act(result, wait, handles);
        DeliverPendingEvents();
        Rebuild(handles);
        // Registered under the lock: owners disarm a signal under it before
        // they close its handle.
        wait.Prepare(static_cast<const os::WaitHandle*>(handles.data), handles.count);
        timeout = NextTimeout();
    }
}

uint32_t LThreadDispatcher::BackOff(os::WorkWait& wait, LArray& handles, uint32_t timeout)
{
    // The signals stay armed: the next pass waits on them again.
    backOffMs_ = backOffMs_ == 0 ? kFirstBackOffMs : backOffMs_ * 2;
    if (backOffMs_ > kLastBackOffMs) backOffMs_ = kLastBackOffMs;
    const uint32_t pause = timeout < backOffMs_ ? timeout : backOffMs_;
    const uint32_t result = wait.Wait(static_cast<const os::WaitHandle*>(handles.data), 1, pause);
    if (result != os::kWaitFailed) return result;
    os::SleepMs(pause);
    return os::kWaitTimeout;
}

void LThreadDispatcher::Act(uint32_t result, const os::WorkWait& wait, LArray& handles)
{
    if (result == os::kWaitReady) {
        // Every handle seen signalled is served in this pass, in wait-set
        // order, which is the order the signals were armed in.
        const uint32_t* ready = wait.Ready();
        for (uint32_t n = 0; n < wait.ReadyCount(); ++n) {
            const uint32_t slot = ready[n];
            if (slot >= handles.count) continue;
            if (slot == 0) {
                wake_.Reset();
            } else {
                FireSlot(slot, *static_cast<os::WaitHandle*>(handles.At(slot)));
            }
        }
        if (wait.MessageWaiting()) DrainThreadMessages();
    }
    // Due timers expire in every pass that did not fail, also while handles
    // keep the wait from timing out.
    if (result != os::kWaitFailed) ExpireTimers();
}

void LThreadDispatcher::FireSlot(uint32_t slot, os::WaitHandle handle)
{
    if (slot >= waitSignals_.count) return;
    auto** entry = static_cast<LAsyncSignal**>(waitSignals_.At(slot));
    LAsyncSignal* signal = *entry;
    // Cleared: disarmed (or gone) since the wait began, perhaps by a signal
    // fired earlier in this pass. Armed again on another handle: that one
    // was not waited on yet.
    if (signal == nullptr || !signal->IsQueued() || signal->Handle() != handle) return;
    *entry = nullptr;
    signal->waitSlot = LAsyncSignal::kNoWaitSlot;
    // Fired means disarmed: the owner arms it again if it wants another wait.
    SignalQueue().RemoveAfter(LinkBeforeSlot(slot), signal);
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

void LThreadDispatcher::Rebuild(LArray& handles)
{
    // Index i of the wait set is the handle of waitSignals_[i]; both keep
    // their capacity, so a set that does not grow allocates nothing.
    uint32_t i = 1;
    for (LLink* link = SignalQueue().Head(); link != nullptr; link = LQueue::After(link)) {
        auto* signal = static_cast<LAsyncSignal*>(link);
        const os::WaitHandle h = signal->Handle();
        if (i < handles.count && i < waitSignals_.count) {
            *static_cast<os::WaitHandle*>(handles.At(i)) = h;
            *static_cast<LAsyncSignal**>(waitSignals_.At(i)) = signal;
        } else {
            handles.Truncate(i);
            waitSignals_.Truncate(i);
            if (!handles.Insert(i, &h)) break;  // left out of this wait; a later rebuild picks them up
            if (!waitSignals_.Insert(i, &signal)) {
                handles.Truncate(i);
                break;
            }
        }
        signal->waitSlot = i;
        ++i;
    }
    handles.Truncate(i);
    waitSignals_.Truncate(i);
}

void LThreadDispatcher::Wake() { wake_.Set(); }

void LThreadDispatcher::RequestEventDispatch()
{
    if (eventRequested_) return;
    eventRequested_ = true;
    if (host_ != nullptr) host_->OnEventsPending();
}

void LThreadDispatcher::AddSignal(LAsyncSignal* signal) { SignalQueue().Append(signal); }

void LThreadDispatcher::RemoveSignalTakingLock(LAsyncSignal* signal)
{
    if (signal == nullptr) return;
    LDispatcherLock lock(this);
    RemoveSignal(signal);
}

void LThreadDispatcher::RemoveSignal(LAsyncSignal* signal)
{
    if (signal == nullptr) return;
    // Out of the wait set's index too, so that a wait already under way
    // cannot fire it.
    const uint32_t slot = signal->waitSlot;
    signal->waitSlot = LAsyncSignal::kNoWaitSlot;
    auto** entry = slot < waitSignals_.count ? static_cast<LAsyncSignal**>(waitSignals_.At(slot)) : nullptr;
    if (entry != nullptr && *entry == signal) {
        SignalQueue().RemoveAfter(LinkBeforeSlot(slot), signal);
        *entry = nullptr;
    } else {
        SignalQueue().Remove(signal);  // armed since the last rebuild: near the tail
    }
}

LLink* LThreadDispatcher::LinkBeforeSlot(uint32_t slot)
{
    // Slots follow the queue's order, every removal clears its slot, and
    // signals armed since the last rebuild come after all slotted ones: the
    // nearest earlier slot still filled holds the link before it.
    for (uint32_t j = slot; j-- > 1;) {
        LAsyncSignal* before = *static_cast<LAsyncSignal**>(waitSignals_.At(j));
        if (before != nullptr) return before;
    }
    return nullptr;
}

void LThreadDispatcher::Leave()
{
    lock_.Leave();
    Wake();
}
