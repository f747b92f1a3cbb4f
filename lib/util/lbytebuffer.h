// A growable byte block whose size is both its length and its capacity: the
// scratch and result buffers of text conversion and device enumeration.
#pragma once
#include <cstdint>

#include "framework/lbuffer.h"

class LByteBuffer {
public:
    LByteBuffer();
    virtual ~LByteBuffer();

    LByteBuffer(const LByteBuffer&) = delete;
    LByteBuffer& operator=(const LByteBuffer&) = delete;

    // False, with block and size unchanged, when the block cannot be obtained.
    // Size 0 releases the block.
    bool Resize(uint32_t newSize, bool keepContents) { return storage.Resize(newSize, keepContents); }
    void Free() { storage.Free(); }

    uint32_t size = 0;
    void* data = nullptr;
    LBuffer storage;
};
