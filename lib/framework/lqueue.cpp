/*
 * Chains objects through their own next pointers into queues that all end at one shared,
 * self-linked marker. The last link points at that marker, so a non-null next means queued, and
 * the guards on inserting and removing rest on this. Whatever changes the end of a queue must also
 * move tailSlot_ to the slot now holding the marker.
 */
#include "framework/lqueue.h"

namespace {
struct EndMarker : LLink {
    EndMarker() { next = this; }
};
}  // namespace

LLink* LEndMarker()
{
    // Function-local static: created once, thread-safely, by the first queue.
    static EndMarker marker;
    return &marker;
}

LQueue::LQueue() : head_(LEndMarker()), tailSlot_(&head_) {}

LQueue::~LQueue() { Clear(); }

void LQueue::Append(LLink* link)
{
    if (link->next != nullptr) return;
    link->next = *tailSlot_;
    *tailSlot_ = link;
    tailSlot_ = &link->next;
}

void LQueue::InsertAfter(LLink* prev, LLink* link)
{
    if (link->next != nullptr) return;
    LLink*& slot = prev == nullptr ? head_ : prev->next;
    link->next = slot;
    slot = link;
    // The slot that held the marker now holds link, so the end moves to link's own next.
    if (tailSlot_ == &slot) tailSlot_ = &link->next;
}

LLink* LQueue::PopFront()
{
    if (IsEmpty()) return nullptr;
    LLink* link = head_;
    head_ = link->next;
    link->next = nullptr;
    // The last link was popped: without this, the next Append would write into the popped object.
    if (tailSlot_ == &link->next) tailSlot_ = &head_;
    return link;
}

void LQueue::Remove(LLink* link)
{
    if (link->next == nullptr) return;
    LLink** slot = &head_;
    while (*slot != link) {
        // Reaching the marker means the link sits in another queue, which stays untouched.
        if (*slot == LEndMarker()) return;
        slot = &(*slot)->next;
    }
    if (tailSlot_ == &link->next) tailSlot_ = slot;
    *slot = link->next;
    link->next = nullptr;
}

void LQueue::RemoveAfter(LLink* prev, LLink* link)
{
    LLink** slot = prev == nullptr ? &head_ : &prev->next;
    if (link->next == nullptr || *slot != link) {
        Remove(link);
        return;
    }
    if (tailSlot_ == &link->next) tailSlot_ = slot;
    *slot = link->next;
    link->next = nullptr;
}

void LQueue::Clear()
{
    while (PopFront() != nullptr) {
    }
}

LLink* LQueue::Tail() const
{
    if (IsEmpty()) return nullptr;
    // Inspection only: walks to the last link.
    LLink* last = head_;
    while (last->next != LEndMarker()) last = last->next;
    return last;
}
