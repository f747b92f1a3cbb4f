// What stands behind a device handle: two frame buffers, each wrapped in a
// request that can be queued to the engine, two events that say which side
// owns each buffer, and the engine holder.
//
// Ownership of a buffer: while its `owned` flag is set only the application
// touches the request's length and data, without any lock; while it is
// clear, the request belongs to the engine and is touched only under the
// dispatcher lock. The flag is cleared only by the data calls, when they hand
// the buffer over, and set only by the completion of its request (and for
// outputFree once at creation). The buffer's event follows the flag for the
// calls that must wait: it is signalled by the completion and reset by the
// data call after the hand-over unless the buffer came straight back. So the
// data calls never wait for the device itself, only for a buffer to come
// back, and they allocate nothing.
//
// Lifetime: a handle is live from its creation until its destruction begins.
// A data call counts itself in only while its handle is live (CHandleCall) and
// out when it returns; destruction first takes the handle out of the live set,
// sets `closing` (every wait inside the handle waits on it too, so it ends)
// and waits until the last call has left, and only then closes the engine and
// frees anything. A call on a handle that is not live returns at once.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>

#include "api/dmxio_holder.h"
#include "api/lib_context.h"
#include "discovery/identifier.h"
#include "engines/dmx_requests.h"
#include "os/os_sync.h"

// One of the two frame buffers of a handle. Its event tells who owns it, and
// `owned` carries the same hand-over in the language's memory model: the
// engine's last touch of the buffer happens before the release that sets it
// in the completion, and the data call's acquire (its look, or TakeOver after
// its wait) orders its own copies after it. A kernel event orders memory in
// practice, but neither the language nor the thread sanitizer can see that.
class CHandleBuffer : public CDmxFrameRequest {
public:
    CHandleBuffer(uint64_t ctx, LCompletion fn) : CDmxFrameRequest(ctx, fn) {}

    // After a successful wait on the buffer's event: takes over what the
    // engine wrote.
    void TakeOver() const { (void)owned.load(std::memory_order_acquire); }

    // True while the application owns the buffer; read first by the data
    // calls, so that a buffer already back costs no wait on the event (and
    // no system call). The event may lag it inside a data call, between the
    // hand-over and ResetUnlessBack.
    std::atomic<bool> owned{false};
    // Whether the event is signalled now, so that it is signalled and reset
    // only when that changes. Under the dispatcher lock, where the event is
    // reset and the request completed.
    bool eventSet = false;
};

class CDeviceHandle {
public:
    // Built, and made live, by the opener once it has acquired the context;
    // null when memory is short or when the events that let a close end the
    // calls inside cannot be created. A buffer event that cannot be created is
    // not reported: every wait on it fails, so Write and Read on such a handle
    // always return 0.
    static CDeviceHandle* Create(CLibContext* context);
    // Ends the handle's life: takes it out of the live set, sets closing and
    // waits until every data call inside it has left. Then closes and deletes
    // the engine (its queued requests complete) and closes the events. Never
    // call it from code the worker runs, nor from inside a data call on the
    // handle.
    ~CDeviceHandle();

    // The lock of the live set and of every handle's count of calls inside
    // it; held only for a few steps and never while waiting, and no other lock
    // is taken under it (the open lock may be held around it). Made on first
    // use and never destroyed.
    static os::RecursiveLock& LiveLock();
    // True while handle is live. Only the address is looked at.
    static bool IsLive(const CDeviceHandle* handle);
    // The data calls inside the handle now.
    uint32_t CallsInside() const;

    CDeviceHandle(const CDeviceHandle&) = delete;
    CDeviceHandle& operator=(const CDeviceHandle&) = delete;

    // Gives input back to the engine, or to the holder while it has none.
    void RequeueInput();

    // The bodies of the three data calls; see DeviceWrite and the others.
    int32_t Write(const uint8_t* bytes, uint32_t length, uint32_t timeoutMs);
    int32_t Read(uint8_t* buffer, uint32_t length, uint32_t timeoutMs);
    int32_t SetTiming(int32_t value1, int32_t value2, int32_t value3);
    int32_t WaitWritable(uint32_t timeoutMs) const;

    // Sets what the handle was opened for: the interface's identifier (at
    // most kIdentifierMaxUtf8Bytes - 1 bytes are kept; null or empty: the
    // handle is never reconnected), class and device path. By the opener,
    // before the handle is handed out.
    void SetIdentity(const char* id, const CDmxIoOpenArgs& args);
    // The holder's lostHook: tells the context's reconnection thread.
    static void OnLost(void* handle);

    CLibContext* const context;
    // UTF-8, 0-terminated, zero-filled after the text; fixed once the handle
    // is handed out, so read without a lock.
    char identifier[kIdentifierMaxUtf8Bytes] = {};
    // The class and device path of the interface in use: set by the opener
    // before the handle is handed out; from then on the class stays and only
    // the reconnection thread, which alone reads them, changes the path.
    uint32_t kind = kDmxIoKindUsb;
    std::string path;
    // The reconnection thread's: its list of watched handles (under its lock)
    // and its count of looks (its own).
    CDeviceHandle* nextWatched = nullptr;
    bool watched = false;
    uint32_t failingLooks = 0;
    uint32_t quietLooks = 0;

    os::Event closing;     // signalled once the handle's destruction has begun
    os::Event outputFree;  // signalled while the application owns output
    os::Event inputReady;  // signalled while input holds a frame not yet taken
    CHandleBuffer output;
    CHandleBuffer input;
    CDmxIoH holder;

private:
    friend class CHandleCall;

    explicit CDeviceHandle(CLibContext* context);
    // The completion of both requests: hands the buffer over and signals the
    // event given as context.
    static void SignalEvent(uint64_t context, LRequest* request);

    // Counts a call into handle: true when handle is live. Only the address
    // is looked at before that is known.
    static bool EnterCall(CDeviceHandle* handle);
    // Counts the call out; the last one out of a handle whose destruction has
    // begun signals callsLeft_.
    void LeaveCall();
    // The first step of destruction (see ~CDeviceHandle).
    void Retire();
    // True when buffer is the application's and the handle's destruction has
    // not begun: the data call goes on without waiting on the events.
    bool OwnedWithoutWait(const CHandleBuffer& buffer) const;
    // After the buffer was given to the engine (or the holder), lock held:
    // resets its event unless it came back at once.
    static void ResetUnlessBack(CHandleBuffer* buffer, os::Event* event);

    os::Event callsLeft_;
    // Set just before `closing`, for the data calls' look without a wait.
    std::atomic<bool> closingSoon_{false};
    uint32_t callsInside_ VEXA_GUARDED_BY(LiveLock()) = 0;
    bool retired_ VEXA_GUARDED_BY(LiveLock()) = false;
};

// A data call inside a handle, from its first step to its last: counted in
// when the handle is live, out when the scope ends.
class CHandleCall {
public:
    explicit CHandleCall(CDeviceHandle* handle) : handle_(CDeviceHandle::EnterCall(handle) ? handle : nullptr) {}
    ~CHandleCall()
    {
        if (handle_ != nullptr) handle_->LeaveCall();
    }
    CHandleCall(const CHandleCall&) = delete;
    CHandleCall& operator=(const CHandleCall&) = delete;

    // The handle; null when it was null or not live, and the call returns at once.
    CDeviceHandle* Handle() const { return handle_; }

private:
    CDeviceHandle* const handle_;
};

// The three data calls as the exports make them. Any application thread may
// call them; on one handle at most one write and one read at a time. A handle
// that is not live (being destroyed, or gone) gives 0 at once; a wait or pause
// inside a handle whose destruction begins ends at once, and the call gives 0.
//
// Waits up to timeoutMs (0: only looks; 0xFFFFFFFF: without limit) for the
// output buffer, copies the frame into it (length clamped to 1..513: 0 sends a
// one-byte frame repeating the previous start code, more than 513 sends the
// first 513 bytes) and hands it to the engine, which starts sending it at once
// when idle. 1 when the frame was accepted (also when there is no open engine:
// the frame is then dropped); 0 for a null handle, a null bytes pointer with a
// nonzero length, or a wait that did not see the buffer come back, and then
// nothing was copied or changed.
int32_t DeviceWrite(CDeviceHandle* handle, const uint8_t* bytes, uint32_t length, uint32_t timeoutMs);
// Waits up to timeoutMs for a received frame, copies min(length, frame length)
// bytes of it into buffer, gives the input buffer back to the engine and
// returns the count; a length of 0 so gives the frame up. 0 for a null handle,
// a null buffer with a nonzero length, or no frame within the time-out; the
// frame then stays for the next call.
int32_t DeviceRead(CDeviceHandle* handle, uint8_t* buffer, uint32_t length, uint32_t timeoutMs);
// Hands the three timing values to the engine, pauses 100 ms without any lock
// so the worker can carry them out, then takes the request back. 1 for any
// handle (whether the device took the values is not known), 0 at once for a
// null handle, and 0 when the handle's destruction cut the pause short.
int32_t DeviceSetTiming(CDeviceHandle* handle, int32_t value1, int32_t value2, int32_t value3);
// Waits up to timeoutMs until the output buffer is the application's, so that
// a Write would take a frame without waiting; takes nothing and changes
// nothing. 1 then; 0 for a null handle, a wait that did not see the buffer
// come back, or a handle being closed.
int32_t DeviceWaitWritable(CDeviceHandle* handle, uint32_t timeoutMs);
