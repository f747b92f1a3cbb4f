// Heap-block storage owned on behalf of a containing object, and the growable
// array built on it.
#pragma once
#include <cstdint>

// Manages the block behind an owner's data pointer and element capacity.
class LBuffer {
public:
    LBuffer(void** dataRef, uint32_t* capacityRef, uint16_t elementSize, uint32_t initialCapacity);
    LBuffer(const LBuffer&) = delete;
    LBuffer& operator=(const LBuffer&) = delete;

    // Capacity 0 frees the block. Without keepContents a growing resize takes a
    // fresh block and drops the old bytes; a shrinking one always keeps the
    // leading bytes. On allocation failure returns false and changes nothing.
    bool Resize(uint32_t newCapacity, bool keepContents);
    void Free() { Resize(0, false); }

private:
    void** dataRef_;
    uint32_t* capacityRef_;
    uint16_t elementSize_;
};

// Growable array of fixed-size elements; grows to 2n+1 when full, never shrinks
// on its own.
class LArray {
public:
    LArray(uint16_t elementSize, uint32_t initialCapacity);
    LArray(const LArray&) = delete;
    LArray& operator=(const LArray&) = delete;
    virtual ~LArray();

    // Copies elementSize bytes from element to place index (past the end
    // appends). False, with the array unchanged, when it cannot grow.
    bool Insert(uint32_t index, const void* element);
    // Cuts the count; the capacity stays.
    void Truncate(uint32_t newCount)
    {
        if (newCount < count) count = newCount;
    }
    void* At(uint32_t index) { return static_cast<char*>(data) + static_cast<uint32_t>(index * elementSize_); }

    uint32_t count = 0;
    uint32_t capacity = 0;
    void* data = nullptr;

private:
    uint16_t elementSize_;
    LBuffer storage_;
};
