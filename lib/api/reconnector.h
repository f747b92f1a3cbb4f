// The reconnection thread of a library context: it looks after the handles
// whose interface reported a failure, decides whether the interface has gone,
// and opens it again once an interface with the same identifier is attached.
//
// The thread exists only while some handle is watched: the first failure
// notice starts it, and it ends once no handle is watched any more. While it
// runs it looks every kLookMs: one walk of the attached interfaces (the
// system's interface lists, as an enumerator sees them) and, for a
// disconnected handle whose identifier is listed, one open. So watching costs
// nothing while every handle is connected, and one walk of the interface list
// every 200 ms while one waits.
//
// A failure notice alone does not make a handle disconnected: a transfer may
// fail with the device still there. The interface has gone when it is no
// longer listed at the handle's path (with the handle's class and identifier),
// when failures go on being reported for kFailingLooks looks in a row while it
// is listed, or when its engine has ended its input or output for good; a
// handle whose failures stop for kQuietLooks looks is no longer watched.
//
// A handle belongs to one interface: its class and identifier. It is in place
// while any listed entry of its class with its identifier is at its path
// (identifiers may collide: another entry with the same one is another
// device), a reopen takes its own path while that is listed and else the
// first entry of its class with its identifier, and an interface of the other
// class is never taken.
//
// Threads and locks. Watch runs on the worker under the dispatcher lock and
// never waits on anything the thread holds: it takes only the thread's own
// short lock. A look takes no library lock for its walk of the lists or its
// open attempts, so opens and closes never wait for one. It works on a
// handle only while counted into it as a data call is (CHandleCall): a close
// of that handle ends its life first, so the look leaves it alone from then
// on and it is never opened again, and the close waits for at most the one
// step the look is taking on that very handle. The last close, which stops
// the thread, waits for the step under way (one walk or one open attempt);
// the look stops before its next. Engines are opened and closed on this
// thread, never on the worker.
#pragma once
#include <cstdint>

#include "os/os_annotations.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

class CDeviceHandle;

class CReconnector {
public:
    static constexpr uint32_t kLookMs = 200;
    static constexpr uint32_t kFailingLooks = 5;
    static constexpr uint32_t kQuietLooks = 5;

    CReconnector();
    // Stops the thread (see Stop).
    ~CReconnector();
    CReconnector(const CReconnector&) = delete;
    CReconnector& operator=(const CReconnector&) = delete;

    // The handle's engine reported a failure: the handle is watched from now
    // on, and the thread started if none runs. On the worker, dispatcher lock
    // held; a handle with no identifier is not watched.
    void Watch(CDeviceHandle* handle);
    // The handle is going: it leaves the watch. Once the handle is no longer
    // live and its engine is gone (so neither a look nor a Watch for it can
    // follow).
    void Forget(CDeviceHandle* handle);
    // Ends the thread and waits for it (for the step of a look under way);
    // later Watch calls start nothing. With no handle left (the context's
    // destruction).
    void Stop();
    // True while the thread runs.
    bool IsRunning();

private:
    enum class LookResult { Idle, Watching };

    static uint32_t Main(void* self);
    void Run();
    LookResult Look();
    // Removes handle from the list; lock_ held.
    void Unlink(CDeviceHandle* handle) VEXA_REQUIRES(lock_);
    bool IsStopping();
    bool IsWatched(const CDeviceHandle* handle);

    os::RecursiveLock lock_;
    os::Event wake_;
    os::Thread thread_ VEXA_GUARDED_BY(lock_);
    bool running_ VEXA_GUARDED_BY(lock_) = false;
    bool stopping_ VEXA_GUARDED_BY(lock_) = false;
    // The watched handles, linked through CDeviceHandle::nextWatched.
    CDeviceHandle* first_ VEXA_GUARDED_BY(lock_) = nullptr;
};
