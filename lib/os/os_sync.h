// Recursive lock and manual-reset event.
#pragma once
#include <cstdint>

#include "os/os_annotations.h"
#include "os/os_types.h"

namespace os {

// A thread may enter it again while it holds it; every Enter is paired with a
// Leave on the same thread.
class VEXA_CAPABILITY("mutex") RecursiveLock {
public:
    RecursiveLock();
    ~RecursiveLock();
    RecursiveLock(const RecursiveLock&) = delete;
    RecursiveLock& operator=(const RecursiveLock&) = delete;

    void Enter() VEXA_ACQUIRE();
    // Enters only when that needs no wait: true when the lock is now held.
    bool TryEnter() VEXA_TRY_ACQUIRE(true);
    void Leave() VEXA_RELEASE();

private:
    alignas(8) unsigned char storage_[64];
};

// Holds a RecursiveLock for the rest of the scope.
class VEXA_SCOPED_CAPABILITY LockGuard {
public:
    explicit LockGuard(RecursiveLock& lock) VEXA_ACQUIRE(lock) : lock_(lock) { lock_.Enter(); }
    ~LockGuard() VEXA_RELEASE() { lock_.Leave(); }
    LockGuard(const LockGuard&) = delete;
    LockGuard& operator=(const LockGuard&) = delete;

private:
    RecursiveLock& lock_;
};

// Manual-reset event, created non-signalled. Create() may fail (out of kernel
// objects or descriptors); every other call on a failed event does nothing.
class Event {
public:
    Event() = default;
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    bool Create();
    void Close();
    bool IsValid() const { return handle_ != 0; }
    void Set();
    void Reset();
    bool IsSet() const;
    // The handle the worker waits on.
    WaitHandle Handle() const { return handle_; }

private:
    WaitHandle handle_ = 0;
};

// The data calls' wait on one event from an application thread. True only
// when the event is signalled within the time-out; on Windows the wait also
// ends early (and fails) when input arrives in the calling thread's queue.
bool WaitForEvent(WaitHandle event, uint32_t timeoutMs);

// The same wait on two events: 0 when `first` is signalled (whether or not
// `second` is), 1 when only `second` is; any other value when neither was
// within the time-out, the wait failed (a handle of 0 among them), or on
// Windows input arrived in the calling thread's queue.
uint32_t WaitForEither(WaitHandle first, WaitHandle second, uint32_t timeoutMs);

// A wait on the event alone, for pauses and for waiting out other threads:
// unlike the data calls' wait it does not end for the calling thread's window
// messages. True when the event is signalled within the time-out; a handle of
// 0 pauses for the whole time-out and gives false.
bool WaitForEventAlone(WaitHandle event, uint32_t timeoutMs);

}  // namespace os
