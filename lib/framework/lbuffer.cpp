/*
 * Keeps a heap block whose pointer and capacity live in the owning object, and builds a growable
 * array on it. Resize writes both back through its stored pointers only once an allocation has
 * succeeded, so an insert that cannot grow leaves the array intact. Inserting opens a gap, then
 * copies the element bytes in.
 */
#include "framework/lbuffer.h"

#include <cstdlib>
#include <cstring>

LBuffer::LBuffer(void** dataRef, uint32_t* capacityRef, uint16_t elementSize, uint32_t initialCapacity)
    : dataRef_(dataRef), capacityRef_(capacityRef), elementSize_(elementSize)
{
    *dataRef_ = nullptr;
    *capacityRef_ = 0;
    if (initialCapacity != 0) Resize(initialCapacity, false);
}

bool LBuffer::Resize(uint32_t newCapacity, bool keepContents)
{
    if (newCapacity == 0) {
        std::free(*dataRef_);
        *dataRef_ = nullptr;
        *capacityRef_ = 0;
        return true;
    }
    // A byte size that does not fit 32 bits is refused rather than wrapped.
    const uint64_t wide = static_cast<uint64_t>(newCapacity) * elementSize_;
    if (wide > UINT32_MAX) return false;
    const uint32_t bytes = static_cast<uint32_t>(wide);
    void* block = nullptr;
    if (*dataRef_ != nullptr && (keepContents || newCapacity <= *capacityRef_)) {
        // On failure realloc leaves the old block valid, so the owner's pointer and capacity still
        // match.
        block = std::realloc(*dataRef_, bytes);
        if (block == nullptr) return false;
    } else {
        // Allocated before the old block is freed, so a failure loses nothing.
        block = std::malloc(bytes);
        if (block == nullptr) return false;
        std::free(*dataRef_);
    }
    *dataRef_ = block;
    *capacityRef_ = newCapacity;
    return true;
}

LArray::LArray(uint16_t elementSize, uint32_t initialCapacity)
    : elementSize_(elementSize), storage_(&data, &capacity, elementSize, initialCapacity)
{
}

// LBuffer has no destructor, so the block has to be freed here.
LArray::~LArray() { storage_.Free(); }

bool LArray::Insert(uint32_t index, const void* element)
{
    // Starting from capacity 0, successive growths give 1, 3, 7, 15.
    if (count + 1 > capacity) {
        // Growth to 2n+1 elements; a count that cannot double in 32 bits is full.
        if (count >= UINT32_MAX / 2 || !storage_.Resize(2 * count + 1, true)) return false;
    }
    if (index > count) index = count;
    if (index < count) {
        std::memmove(At(index + 1), At(index), static_cast<size_t>(count - index) * elementSize_);
    }
    std::memcpy(At(index), element, elementSize_);
    ++count;
    return true;
}
