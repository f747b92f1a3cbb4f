// Intrusive FIFO queues. The queued object carries its own link, so queueing
// never allocates and an object knows from its link alone whether it is queued.
#pragma once

// Base of every queueable object. next is null exactly while the link is in no
// queue; the last link of a queue points at the shared end marker.
class LLink {
public:
    LLink() = default;
    LLink(const LLink&) = delete;
    LLink& operator=(const LLink&) = delete;
    virtual ~LLink() = default;

    bool IsQueued() const { return next != nullptr; }

    LLink* next = nullptr;
};

// The one process-wide link whose next points to itself; it closes every queue.
LLink* LEndMarker();

// FIFO of links closed by the end marker. The queue keeps the address of the
// slot that holds the end-marker pointer (its own head while empty, the last
// link's next otherwise), so appending to an empty queue is the same operation
// as appending to a full one.
class LQueue {
public:
    LQueue();
    LQueue(const LQueue&) = delete;
    LQueue& operator=(const LQueue&) = delete;
    virtual ~LQueue();

    // Ignored for a link that is already queued anywhere.
    void Append(LLink* link);
    // Links an unqueued link behind `prev` (a link of this queue), or at the
    // front when prev is null. Ignored for a link that is already queued.
    void InsertAfter(LLink* prev, LLink* link);
    // Null when empty; the popped link is unqueued.
    LLink* PopFront();
    // Ignored for an unqueued link or one that is not in this queue.
    void Remove(LLink* link);
    // Remove without the walk when the caller knows the link before it (prev,
    // a link of this queue; null: link is the head). Walks as Remove when
    // link does not follow prev.
    void RemoveAfter(LLink* prev, LLink* link);
    bool IsEmpty() const { return head_ == LEndMarker(); }
    // Unlinks everything; the owners are not told and nothing is freed.
    void Clear();

    LLink* Head() const { return IsEmpty() ? nullptr : head_; }
    LLink* Tail() const;
    // The link after `link` in this queue, or null after the last one.
    static LLink* After(const LLink* link) { return link->next == LEndMarker() ? nullptr : link->next; }

private:
    LLink* head_;
    LLink** tailSlot_;  // &head_ while empty, else &last->next
};

// Walks a queue front to back as objects of type T (T derives from LLink).
template <typename T, typename Fn>
void ForEachQueued(const LQueue& queue, Fn&& fn)
{
    for (LLink* link = queue.Head(); link != nullptr; link = LQueue::After(link)) {
        fn(static_cast<T*>(link));
    }
}
