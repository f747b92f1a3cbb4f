// Finished operations told to one waiting thread (the worker) with one wake
// for every end that arrives while it waits, instead of one event per
// operation: completers queue the operation's node and set the wake event only
// when the taker waits or is about to; the taker serves every node queued
// meanwhile in one pass, in the order they ended.
#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>

#include "os/os_types.h"

namespace os {

// An operation's place in an EndQueue. Touched only under the queue's lock,
// except owner, which its owner sets before the operation starts.
struct EndNode {
    EndNode* next = nullptr;
    bool queued = false;
    void* owner = nullptr;  // what the taker serves the end with
};

class EndQueue {
public:
    EndQueue() = default;
    EndQueue(const EndQueue&) = delete;
    EndQueue& operator=(const EndQueue&) = delete;

    // The event set when an end arrives while the taker waits; 0 detaches
    // it. Once this returns no completer touches the old event (each wakes
    // under the queue's lock), so the taker may then close it.
    void SetWake(WaitHandle wake);

    // Completer, any thread: runs `store` (the outcome stored and the
    // operation marked finished) under the queue's lock, queues the node
    // unless it is queued already, and wakes a waiting taker. Nothing, not
    // the node, the operation, the queue or its event, is touched after the
    // lock is left, so their owners may free them as soon as they see the
    // mark and have withdrawn the node (or detached the event).
    template <typename Store>
    void Finish(EndNode* node, Store store)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        store();
        if (!node->queued) {
            node->queued = true;
            node->next = nullptr;
            if (tail_ != nullptr) {
                tail_->next = node;
            } else {
                head_ = node;
            }
            tail_ = node;
            ++count_;
        }
        if (waiting_.exchange(false)) SetWakeEvent();
    }

    // Taker, before it waits: false, and not waiting, when ends are queued
    // already (then it only looks).
    bool Wait();
    // Taker, back from its wait.
    void Awake() { waiting_.store(false); }
    // Taker: how many are queued now.
    uint32_t Count();
    // Taker: the first queued node, taken out (null when none).
    EndNode* Pop();
    // The node's owner, before the node goes: takes it out if queued.
    void Withdraw(EndNode* node);

private:
    void SetWakeEvent();

    std::mutex mutex_;
    EndNode* head_ = nullptr;
    EndNode* tail_ = nullptr;
    uint32_t count_ = 0;
    std::atomic<bool> waiting_{false};
    WaitHandle wake_ = 0;  // under mutex_
};

}  // namespace os
