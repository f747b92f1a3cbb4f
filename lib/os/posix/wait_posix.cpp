#include <poll.h>

#include <cstdlib>
#include <cstring>
#include <new>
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

// The wait set is one poll() over every descriptor, rebuilt in place for each
// wait, rather than an epoll set: the worker's handles change from one wait to
// the next (a transfer re-arms on another record's event) and one descriptor
// may stand for several signals, so an epoll set would need an add and a
// remove per armed handle and its own bookkeeping of duplicates, where poll
// takes the array as it is. A poll over a few hundred descriptors costs a few
// microseconds, far below what serving them costs, and has no cap.
// Far beyond any set the worker builds; keeps the growth from overflowing.
constexpr uint32_t kMostHandles = 1u << 24;

struct WorkWait::State {
    pollfd* fds = nullptr;
    uint32_t* ready = nullptr;
    uint32_t capacity = 0;  // of both arrays, in entries
    uint32_t readyCount = 0;
    bool message = false;

    // Room for n entries; grows only, and only when a wait takes more
    // handles than any before it.
    bool Reserve(uint32_t n)
    {
        if (n <= capacity && fds != nullptr && ready != nullptr) return true;
        if (n > kMostHandles) return false;
        uint32_t grown = capacity < 16 ? 16 : capacity;
        while (grown < n) grown *= 2;
        auto* newFds = static_cast<pollfd*>(std::realloc(fds, grown * sizeof(pollfd)));
        if (newFds == nullptr) return false;
        fds = newFds;
        auto* newReady = static_cast<uint32_t*>(std::realloc(ready, grown * sizeof(uint32_t)));
        if (newReady == nullptr) return false;
        ready = newReady;
        capacity = grown;
        return true;
    }
};

WorkWait::WorkWait() : state_(new (std::nothrow) State()) {}

WorkWait::~WorkWait()
{
    if (state_ == nullptr) return;
    std::free(state_->fds);
    std::free(state_->ready);
    delete state_;
}

const uint32_t* WorkWait::Ready() const { return state_->ready; }
uint32_t WorkWait::ReadyCount() const { return state_->readyCount; }
bool WorkWait::MessageWaiting() const { return state_->message; }

uint32_t WorkWait::Wait(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    if (state_ == nullptr) return kWaitFailed;
    State& s = *state_;
    s.readyCount = 0;
    s.message = false;
    if (!s.Reserve(count + 1)) return kWaitFailed;
    for (uint32_t i = 0; i < count; ++i) {
        s.fds[i] = {posix::FdOf(handles[i]), posix::EventsOf(handles[i]), 0};
    }
    uint32_t n = count;
    if (current.queue != nullptr) s.fds[n++] = {posix::FdOf(current.queue->ready.Handle()), POLLIN, 0};
    const int ready = posix::PollRestarting(s.fds, n, timeoutMs);
    if (ready < 0) return kWaitFailed;
    if (ready == 0) return kWaitTimeout;
    for (uint32_t i = 0; i < n; ++i) {
        if (s.fds[i].revents & POLLNVAL) {
            s.readyCount = 0;
            return kWaitFailed;
        }
        if (s.fds[i].revents == 0) continue;
        if (i < count) {
            s.ready[s.readyCount++] = i;
        } else {
            s.message = true;
        }
    }
    return kWaitReady;
}

uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    WorkWait wait;
    const uint32_t result = wait.Wait(handles, count, timeoutMs);
    if (result != kWaitReady) return result;
    if (wait.ReadyCount() > 0) return wait.Ready()[0];
    return wait.MessageWaiting() ? count : kWaitTimeout;
}

}  // namespace os
