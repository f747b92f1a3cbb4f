// The worker's single wait and its thread message queue.
#pragma once
#include <cstdint>

#include "os/os_types.h"

namespace os {

struct ThreadMessage {
    void* window;
    uint32_t message;
    uintptr_t wParam;
    intptr_t lParam;
    // The system's own message record, for handing the message back to it.
    alignas(8) unsigned char raw[48];
};

// Gives the calling thread a message queue that PostThreadMsg can reach.
void CreateThreadMessageQueue();
// Drops the calling thread's queue and any messages still in it.
void DestroyThreadMessageQueue();
// Posts to the queue of the thread with that id; false if it has none.
bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam);
// Takes the next message of the calling thread's queue; false when empty.
bool PeekThreadMsg(ThreadMessage* out);
// Hands a message that is not the library's own to the system's window code.
void DispatchThreadMsg(const ThreadMessage& msg);

// The worker's wait over any number of handles and its thread message queue.
// It keeps between two waits what such a wait needs, so that a wait in the
// steady state allocates nothing: the descriptor array on Linux; on Windows,
// where one system wait takes at most 64 objects, the helper threads that wait
// on the handles beyond those and wake the waiting thread. Used by one thread.
class WorkWait {
public:
    WorkWait();
    ~WorkWait();
    WorkWait(const WorkWait&) = delete;
    WorkWait& operator=(const WorkWait&) = delete;

    // Waits until a handle of handles[0..count) is signalled, a message
    // arrives in the calling thread's queue, or the time-out passes. There is
    // no limit on count. kWaitReady: Ready() lists the index of every handle
    // seen signalled (ascending, possibly none) and MessageWaiting() tells
    // whether a message arrived; kWaitTimeout; kWaitFailed when the system
    // refused the wait (a handle that is not valid) or the set could not grow.
    // A handle may appear more than once.
    uint32_t Wait(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs);
    // Optional, before a Wait on the same array: hands the system the
    // handles now, so that it learns of them while the caller holds the lock
    // under which their owners disarm and close them, and not while a close
    // may be under way. The Wait that follows on the same array (same
    // address and count, unchanged meanwhile) only waits, and fails when this
    // returned false (a handle that is not valid).
    bool Prepare(const WaitHandle* handles, uint32_t count);
    const uint32_t* Ready() const;
    uint32_t ReadyCount() const;
    bool MessageWaiting() const;

    // The kept form, for a set that changes seldom: handles by slot that stay
    // in the set between waits and change only through Keep and Drop, so that
    // a wait costs what its ready handles cost, not what the set holds. The
    // calls of one WorkWait are made under one lock of the caller's, except
    // Block, which its one waiting thread makes without it:
    //   PrepareKept (lock) -> Block (no lock) -> CollectKept (lock)
    // Keep and Drop may come between any two of these, from any thread.
    //
    // Slot waits on handle from the next wait on. A handle the system refuses
    // (not valid) is kept all the same: every wait then fails until it is
    // dropped. False when it was refused or the set could not grow.
    bool Keep(uint32_t slot, WaitHandle handle);
    void Drop(uint32_t slot);
    // Readies the set for the next Block; false when a kept handle is not
    // valid (the wait would fail).
    bool PrepareKept();
    // Waits until a kept handle may be signalled, a message arrives or the
    // time-out passes; true unless the system refused the wait.
    bool Block(uint32_t timeoutMs);
    // What the Block found, as Wait's results: Ready() lists the slots seen
    // signalled (in no particular order), each once.
    uint32_t CollectKept();
    // The handle a slot waited on in the last Block (0: none), whatever the
    // slot has been kept on since.
    WaitHandle KeptHandle(uint32_t slot) const;

private:
    // Registers every kept handle anew, after the system's registrations
    // were dropped; false when one was refused.
    bool RegisterKept();
    // Lists a kept descriptor the system refuses to watch (always ready) once.
    bool Steady(int fd);

    struct State;
    State* state_;
};

// One wait over handles[0..count) and the calling thread's message queue, for
// callers that need no more than the first: the lowest signalled index, count
// when only a message arrived, kWaitTimeout or kWaitFailed. No limit on count.
uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs);

}  // namespace os
