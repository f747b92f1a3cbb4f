#include <poll.h>

#include <cstring>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_wait.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

// A thread's message queue: messages under a mutex, and a manual-reset event
// that is signalled while the queue holds any, so the wait can include it.
struct MessageQueue {
    std::mutex mutex;
    std::deque<ThreadMessage> messages;
    Event ready;
};

// Queues by thread id, so that another thread can post to one.
std::mutex registryMutex;
std::unordered_map<uint32_t, MessageQueue*>& Registry()
{
    static auto* registry = new std::unordered_map<uint32_t, MessageQueue*>();
    return *registry;
}

void Unregister(MessageQueue* queue)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto it = Registry().find(CurrentThreadId());
    if (it != Registry().end() && it->second == queue) Registry().erase(it);
}

// The calling thread's queue; dropped with the thread like a system queue, so
// that posts to an ended thread fail.
struct QueueOwner {
    MessageQueue* queue = nullptr;
    ~QueueOwner()
    {
        if (queue == nullptr) return;
        Unregister(queue);
        delete queue;
    }
};
thread_local QueueOwner current;

}  // namespace

void CreateThreadMessageQueue()
{
    if (current.queue != nullptr) return;
    auto* queue = new MessageQueue();
    // Without its event nobody could wait for the queue: leave the thread
    // without one, so that posts to it fail instead of going unseen.
    if (!queue->ready.Create()) {
        delete queue;
        return;
    }
    current.queue = queue;
    std::lock_guard<std::mutex> guard(registryMutex);
    Registry()[CurrentThreadId()] = queue;
}

void DestroyThreadMessageQueue()
{
    if (current.queue == nullptr) return;
    Unregister(current.queue);
    delete current.queue;
    current.queue = nullptr;
}

bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto it = Registry().find(threadId);
    if (it == Registry().end()) return false;
    MessageQueue& queue = *it->second;
    ThreadMessage msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    std::lock_guard<std::mutex> queueGuard(queue.mutex);
    queue.messages.push_back(msg);
    queue.ready.Set();
    return true;
}

bool PeekThreadMsg(ThreadMessage* out)
{
    MessageQueue* queue = current.queue;
    if (queue == nullptr) return false;
    std::lock_guard<std::mutex> guard(queue->mutex);
    if (queue->messages.empty()) {
        queue->ready.Reset();
        return false;
    }
    *out = queue->messages.front();
    queue->messages.pop_front();
    if (queue->messages.empty()) queue->ready.Reset();
    return true;
}

// Linux has no window messages: there is nobody else to hand one to.
void DispatchThreadMsg(const ThreadMessage&) {}

uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    if (count > kMaxWaitHandles) return kWaitFailed;
    pollfd fds[kMaxWaitHandles + 1];
    for (uint32_t i = 0; i < count; ++i) {
        fds[i] = {posix::FdOf(handles[i]), posix::EventsOf(handles[i]), 0};
    }
    uint32_t n = count;
    if (current.queue != nullptr) fds[n++] = {posix::FdOf(current.queue->ready.Handle()), POLLIN, 0};
    const int ready = posix::PollRestarting(fds, n, timeoutMs);
    if (ready < 0) return kWaitFailed;
    if (ready == 0) return kWaitTimeout;
    for (uint32_t i = 0; i < n; ++i) {
        if (fds[i].revents & POLLNVAL) return kWaitFailed;
        if (fds[i].revents != 0) return i;
    }
    return kWaitTimeout;
}

}  // namespace os
