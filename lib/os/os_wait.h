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

// One wait over handles[0..count) and the calling thread's message queue.
// Returns the lowest signalled index, count when a message arrived,
// kWaitTimeout, or kWaitFailed (also for more than kMaxWaitHandles handles).
uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs);

}  // namespace os
