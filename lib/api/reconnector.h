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
// longer listed (or listed at another path), or when failures go on being
// reported for kFailingLooks looks in a row while it is listed; a handle
// whose failures stop for kQuietLooks looks is no longer watched.
//
// Threads and locks. Watch runs on the worker under the dispatcher lock and
// never waits on anything the thread holds: it takes only the thread's own
// short lock. A look runs with the library's open lock, taken without
// waiting (an open or close in progress makes the look come back shortly), so
// a handle is never destroyed during a look, opens and closes stay one at a
// time, and a close that stops the thread while holding the open lock never
// waits for a look. Engines are opened and closed on this thread, never on the
// worker.
#pragma once
#include <cstdint>

#include "os/os_annotations.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

class CDeviceHandle;

class CReconnector {
public:
    static constexpr uint32_t kLookMs = 200;
    // How soon a look comes back when an open or close held the open lock.
    static constexpr uint32_t kBusyRetryMs = 10;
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
    // The handle is going: it leaves the watch. With the open lock held, once
    // the handle's engine is gone (so no Watch for it can follow).
    void Forget(CDeviceHandle* handle);
    // Ends the thread and waits for it; later Watch calls start nothing. With
    // the open lock held (the context's destruction), or with no handle left.
    void Stop();
    // True while the thread runs.
    bool IsRunning();

private:
    enum class LookResult { Idle, Watching, Busy };

    static uint32_t Main(void* self);
    void Run();
    LookResult Look();
    // Removes handle from the list; lock_ held.
    void Unlink(CDeviceHandle* handle) VEXA_REQUIRES(lock_);

    os::RecursiveLock lock_;
    os::Event wake_;
    os::Thread thread_ VEXA_GUARDED_BY(lock_);
    bool running_ VEXA_GUARDED_BY(lock_) = false;
    bool stopping_ VEXA_GUARDED_BY(lock_) = false;
    // The watched handles, linked through CDeviceHandle::nextWatched.
    CDeviceHandle* first_ VEXA_GUARDED_BY(lock_) = nullptr;
};
