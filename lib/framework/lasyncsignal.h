// A signal waits on one waitable handle through the dispatcher and tells its
// parent, with "LAsyncSignal_X" on the worker, when the handle is signalled.
#pragma once
#include <cstdint>

#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"
#include "os/os_annotations.h"
#include "os/os_sync.h"
#include "os/os_types.h"

// Record of a function to run on the worker through a thread message. Its
// owner and the worker share it; whichever of the two lets go last frees it.
struct LThreadCall {
    os::RecursiveLock lock;
    void* context = nullptr;
    void (*function)(void* context) VEXA_GUARDED_BY(lock) = nullptr;  // null once the owner has gone
    bool pending VEXA_GUARDED_BY(lock) = false;                       // a message carrying it is queued
    bool running VEXA_GUARDED_BY(lock) = false;                       // the worker is inside function
};

// Worker side of a cross-thread call message (wParam = the record).
void RunThreadCall(LThreadCall* call);

class LAsyncSignal : public LHandler, public LLink {
public:
    LAsyncSignal(LHandler* parent, LDispatcher* dispatcher);
    ~LAsyncSignal() override;

    // Stores the handle and queues the signal with the dispatcher (once, however
    // often it is armed). Dispatcher lock held.
    void Arm(os::WaitHandle handle) VEXA_REQUIRES(dispatcher_);
    // Dispatcher lock held.
    void Disarm() VEXA_REQUIRES(dispatcher_);
    // The dispatcher whose lock guards the signal.
    LDispatcher* Dispatcher() const VEXA_RETURN_CAPABILITY(dispatcher_) { return dispatcher_; }
    bool IsArmed() const { return IsQueued(); }
    os::WaitHandle Handle() const { return handle_; }

    // Has the worker deliver "LAsyncSignal_X" from this signal through a thread
    // message, outside the signal queue. False if nothing could be posted.
    bool Post();

    // Where the dispatcher's worker keeps the signal in its wait set, so that
    // it finds the signal of a signalled handle, and drops one that is
    // disarmed, without a search; the handle kept there; when it was armed
    // (signals ready together fire in that order); and the signal armed
    // before it (the link before it in the signal queue, so that leaving the
    // queue needs no walk). Only the dispatcher touches them, lock held.
    static constexpr uint32_t kNoWaitSlot = 0xFFFFFFFFu;
    uint32_t waitSlot = kNoWaitSlot;
    os::WaitHandle keptHandle = 0;
    uint64_t armOrder = 0;
    LAsyncSignal* armedBefore = nullptr;

private:
    static void Call(void* context);

    LDispatcher* dispatcher_;
    LThreadCall* call_;
    uint32_t workerThreadId_;
    os::WaitHandle handle_ = 0;
};
