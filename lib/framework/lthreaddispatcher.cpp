#include "framework/lthreaddispatcher.h"

#include "framework/lasyncsignal.h"
#include "framework/lbuffer.h"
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

uint32_t LThreadDispatcher::WorkerProcedure(LThreadDispatcher* self)
{
    LArray handles(sizeof(os::WaitHandle), 10);
    const os::WaitHandle wake = self->wake_.Handle();
    if (!handles.Insert(0, &wake)) {
        // Without its wake event in the wait set the worker could never be stopped.
        self->state_.store(State::Failed);
        return 1;
    }
    os::CreateThreadMessageQueue();
    self->workerThreadId_.store(os::CurrentThreadId());
    self->state_.store(State::Running);
    self->RunPasses(handles);
    {
        // Records of calls whose owners have gone are the worker's to free.
        WorkerLock lock(self);
        self->DrainThreadMessages();
    }
    os::DestroyThreadMessageQueue();
    return 0;
}

void LThreadDispatcher::RunPasses(LArray& handles)
{
    uint32_t timeout = 0;  // the first wait only looks
    while (!stop_.load()) {
        const uint32_t result =
            os::WaitForWork(static_cast<const os::WaitHandle*>(handles.data), handles.count, timeout);
        // Released at the end of the pass without a wake: waking itself
        // would make the worker spin.
        WorkerLock lock(this);
        Act(result, handles);
        // Due timers expire in every pass, not only when the wait timed out:
        // a worker woken again and again would otherwise never run them.
        ExpireTimers();
        DeliverPendingEvents();
        Rebuild(handles);
        timeout = NextTimeout();
    }
}

void LThreadDispatcher::Act(uint32_t result, LArray& handles)
{
    if (result == 0) {
        wake_.Reset();
    } else if (result < handles.count) {
        FireSignal(*static_cast<os::WaitHandle*>(handles.At(result)));
    } else if (result == handles.count) {
        DrainThreadMessages();
    } else if (result == os::kWaitFailed) {
        // The owners are not told; the next pass waits on the wake event alone.
        SignalQueue().Clear();
    }
    // A time-out leaves nothing to act on here: due timers expire after.
}

void LThreadDispatcher::FireSignal(uint64_t handle)
{
    for (LLink* link = SignalQueue().Head(); link != nullptr; link = LQueue::After(link)) {
        auto* signal = static_cast<LAsyncSignal*>(link);
        if (signal->Handle() != handle) continue;
        // Fired means disarmed: the owner arms it again if it wants another wait.
        SignalQueue().Remove(link);
        LMessage{kLAsyncSignal_X, signal, signal->Parent()}.Deliver();
        return;
    }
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
    uint32_t i = 1;
    for (LLink* link = SignalQueue().Head(); link != nullptr; link = LQueue::After(link)) {
        const os::WaitHandle h = static_cast<LAsyncSignal*>(link)->Handle();
        if (i < handles.count) {
            *static_cast<os::WaitHandle*>(handles.At(i)) = h;
        } else if (!handles.Insert(i, &h)) {
            break;  // left out of this wait; a later rebuild picks them up
        }
        ++i;
    }
    handles.Truncate(i);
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
    SignalQueue().Remove(signal);
}

void LThreadDispatcher::Leave()
{
    lock_.Leave();
    Wake();
}
