#include "engines/listener_list.h"

LListenerCursor::~LListenerCursor()
{
    // An unlinked cursor may belong to a list that no longer exists.
    if (IsQueued()) list->cursors.Remove(this);
}

LListenerList::~LListenerList()
{
    // The walks in progress see their cursor unlinked and stop before they
    // read this list again.
    cursors.Clear();
}

bool LListenerList::AddOnce(void* context, LFrameListener function)
{
    // Newest first: a listener that registers again usually did so last.
    for (uint32_t i = count; i > 0; --i) {
        const LListenerPair& pair = PairAt(i - 1);
        if (pair.context == context && pair.function == function) return true;
    }
    const LListenerPair pair{context, function};
    return Insert(count, &pair);
}

bool LListenerList::Notify(uint8_t startCode, uint32_t slotCount)
{
    LListenerCursor cursor(this);
    cursors.InsertAfter(nullptr, &cursor);
    while (cursor.IsQueued() && cursor.index < count) {
        // Taken out before the call, which may add pairs and so move the block.
        const LListenerPair pair = PairAt(cursor.index);
        ++cursor.index;
        pair.function(pair.context, startCode, slotCount);
    }
    // Still linked means the list still exists; the cursor's destructor
    // unlinks it.
    return cursor.IsQueued();
}
