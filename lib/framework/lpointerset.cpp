#include "framework/lpointerset.h"

#include <new>

namespace {

constexpr uint32_t kFirstCapacity = 16;
constexpr uint32_t kMostCapacity = 1u << 30;

// Spreads the address bits over the whole word (the 64-bit finaliser of
// MurmurHash3): allocations share their low bits, so the address itself
// would crowd one end of the table.
uint64_t Mix(const void* member)
{
    uint64_t v = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(member));
    v ^= v >> 33;
    v *= 0xFF51AFD7ED558CCDull;
    v ^= v >> 33;
    v *= 0xC4CEB9FE1A85EC53ull;
    v ^= v >> 33;
    return v;
}

// True when slot k lies in the cyclic range (from, to].
bool Between(uint32_t from, uint32_t k, uint32_t to)
{
    return from <= to ? (from < k && k <= to) : (from < k || k <= to);
}

}  // namespace

LPointerSet::~LPointerSet() { delete[] slots_; }

uint32_t LPointerSet::Home(const void* member) const { return static_cast<uint32_t>(Mix(member)) & (capacity_ - 1); }

uint32_t LPointerSet::Find(const void* member) const
{
    if (member == nullptr || capacity_ == 0) return capacity_;
    // The table is never full, so every run ends at an empty slot.
    for (uint32_t i = Home(member);; i = (i + 1) & (capacity_ - 1)) {
        if (slots_[i] == member) return i;
        if (slots_[i] == nullptr) return capacity_;
    }
}

bool LPointerSet::Contains(const void* member) const { return Find(member) != capacity_; }

bool LPointerSet::Grow()
{
    const uint32_t capacity = capacity_ == 0 ? kFirstCapacity : 2 * capacity_;
    if (capacity > kMostCapacity) return false;
    const void** slots = new (std::nothrow) const void*[capacity]();
    if (slots == nullptr) return false;
    const void** old = slots_;
    const uint32_t oldCapacity = capacity_;
    slots_ = slots;
    capacity_ = capacity;
    for (uint32_t i = 0; i < oldCapacity; ++i) {
        if (old[i] == nullptr) continue;
        uint32_t at = Home(old[i]);
        while (slots_[at] != nullptr) at = (at + 1) & (capacity_ - 1);
        slots_[at] = old[i];
    }
    delete[] old;
    return true;
}

bool LPointerSet::Insert(const void* member)
{
    if (member == nullptr) return false;
    if (Contains(member)) return true;
    // At most half full after the insert.
    if (2 * (count_ + 1) > capacity_ && !Grow()) return false;
    uint32_t at = Home(member);
    while (slots_[at] != nullptr) at = (at + 1) & (capacity_ - 1);
    slots_[at] = member;
    ++count_;
    return true;
}

bool LPointerSet::Remove(const void* member)
{
    uint32_t hole = Find(member);
    if (hole == capacity_) return false;
    slots_[hole] = nullptr;
    --count_;
    // Members further along the run move into the hole unless their own run
    // starts after it, so every member stays reachable from its home slot.
    for (uint32_t i = (hole + 1) & (capacity_ - 1); slots_[i] != nullptr; i = (i + 1) & (capacity_ - 1)) {
        if (Between(hole, Home(slots_[i]), i)) continue;
        slots_[hole] = slots_[i];
        slots_[i] = nullptr;
        hole = i;
    }
    return true;
}
