// Receivers of received-frame notices: an array of {context, function} pairs
// walked by cursors that live on the stack of each notification in progress.
#pragma once
#include <cstdint>

#include "framework/lbuffer.h"
#include "framework/lqueue.h"

// Told the start code and slot count (frame length minus one) of a frame.
using LFrameListener = void (*)(void* context, uint8_t startCode, uint32_t slotCount);

struct LListenerPair {
    void* context;
    LFrameListener function;
};

class LListenerList;

// The position of one notification in its list. Because it walks by index and
// reads the count again before every call, pairs added by a listener are
// called in the same notification, and a list that grows (and so moves its
// block) under the walk is still read correctly.
class LListenerCursor : public LLink {
public:
    explicit LListenerCursor(LListenerList* walked) : list(walked) {}
    // Unlinks the cursor from its list's cursor queue if it is still linked.
    ~LListenerCursor() override;

    LListenerList* list;
    uint32_t index = 0;
};

class LListenerList : public LArray {
public:
    LListenerList() : LArray(sizeof(LListenerPair), 0) {}
    // Unlinks the cursors of the notifications in progress (they stay on their
    // stacks and end their walks at once), then the array frees its block.
    ~LListenerList() override;

    LListenerPair& PairAt(uint32_t index) { return *static_cast<LListenerPair*>(At(index)); }

    // Appends the pair unless the list already holds it. False only when the
    // array could not grow; the list is then unchanged.
    bool AddOnce(void* context, LFrameListener function);

    // Calls every pair with the start code and slot count, in list order.
    // Returns false when a listener destroyed the list during the walk: the
    // walk then stops without touching the list again, and so must the caller
    // with whatever owned the list.
    bool Notify(uint8_t startCode, uint32_t slotCount);

    LQueue cursors;
};
