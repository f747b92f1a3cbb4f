#include "os/os_end_queue.h"

#include "os/os_usb.h"

namespace os {

void EndQueue::SetWake(WaitHandle wake)
{
    std::lock_guard<std::mutex> guard(mutex_);
    wake_ = wake;
}

bool EndQueue::Wait()
{
    // Waiting first, then the look: a completer that queues after the look
    // sees the flag and sets the event.
    waiting_.store(true);
    std::lock_guard<std::mutex> guard(mutex_);
    if (count_ == 0) return true;
    waiting_.store(false);
    return false;
}

uint32_t EndQueue::Count()
{
    std::lock_guard<std::mutex> guard(mutex_);
    return count_;
}

EndNode* EndQueue::Pop()
{
    std::lock_guard<std::mutex> guard(mutex_);
    EndNode* node = head_;
    if (node == nullptr) return nullptr;
    head_ = node->next;
    if (head_ == nullptr) tail_ = nullptr;
    node->next = nullptr;
    node->queued = false;
    --count_;
    return node;
}

void EndQueue::Withdraw(EndNode* node)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!node->queued) return;
    EndNode* before = nullptr;
    for (EndNode* at = head_; at != nullptr && at != node; at = at->next) before = at;
    if (before != nullptr) {
        before->next = node->next;
    } else {
        head_ = node->next;
    }
    if (tail_ == node) tail_ = before;
    node->next = nullptr;
    node->queued = false;
    --count_;
}

// The wake event is a manual-reset event of this layer, set as a transfer's
// record sets its own. Lock held: the taker may close the event once it has
// detached it.
void EndQueue::SetWakeEvent() { UsbOverlappedSignal(wake_); }

}  // namespace os
