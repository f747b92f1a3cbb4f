#include "framework/lasyncsignal.h"

#include <new>

#include "framework/ldispatcher.h"
#include "os/os_wait.h"

LAsyncSignal::LAsyncSignal(LHandler* parent, LDispatcher* dispatcher)
    : LHandler(parent),
      dispatcher_(dispatcher),
      call_(new (std::nothrow) LThreadCall()),
      workerThreadId_(dispatcher->ThreadId())
{
    if (call_ != nullptr) {
        call_->context = this;
        call_->function = &LAsyncSignal::Call;
    }
}

LAsyncSignal::~LAsyncSignal()
{
    // Out of the wait set before the record goes; if armed, this also wakes
    // the worker.
    dispatcher_->RemoveSignalTakingLock(this);
    if (call_ == nullptr) return;
    bool workerOwns = false;
    {
        os::LockGuard lock(call_->lock);
        call_->function = nullptr;
        // A queued message, or a call now running on this very thread, still
        // needs the record: the worker frees it when it is done with it.
        workerOwns = call_->pending || call_->running;
    }
    if (!workerOwns) delete call_;
}

void LAsyncSignal::Arm(os::WaitHandle handle)
{
    handle_ = handle;
    dispatcher_->AddSignal(this);
}

void LAsyncSignal::Disarm() { dispatcher_->RemoveSignal(this); }

bool LAsyncSignal::Post()
{
    if (call_ == nullptr) return false;
    os::LockGuard lock(call_->lock);
    const bool wasPending = call_->pending;
    call_->pending = true;
    bool posted = true;
    if (!wasPending) {
        posted = os::PostThreadMsg(workerThreadId_, os::kCallMessage, reinterpret_cast<uintptr_t>(call_), 0);
        if (!posted) call_->pending = false;
    }
    return posted;
}

void LAsyncSignal::Call(void* context)
{
    auto* signal = static_cast<LAsyncSignal*>(context);
    LMessage{kLAsyncSignal_X, signal, signal->Parent()}.Deliver();
}

void RunThreadCall(LThreadCall* call)
{
    bool orphan = false;
    {
        os::LockGuard lock(call->lock);
        void (*function)(void*) = call->function;
        call->pending = false;
        if (function != nullptr) {
            call->running = true;
            function(call->context);
            call->running = false;
        }
        // Owner gone and no further message on its way: the record is the worker's.
        orphan = call->function == nullptr && !call->pending;
    }
    if (orphan) delete call;
}
