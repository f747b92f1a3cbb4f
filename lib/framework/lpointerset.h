// A set of distinct non-null pointers whose lookups take constant time and
// never allocate: open addressing with linear probing in a table kept at most
// half full. Only an insert that has to grow the table allocates; removal
// moves later members of a probe run back, so no marks of removed members
// lengthen later lookups.
#pragma once
#include <cstdint>

class LPointerSet {
public:
    LPointerSet() = default;
    ~LPointerSet();
    LPointerSet(const LPointerSet&) = delete;
    LPointerSet& operator=(const LPointerSet&) = delete;

    // True when member is in the set afterwards (also when it was already).
    // False for null, or when the table would have to grow and memory is
    // short; the set is unchanged then.
    bool Insert(const void* member);
    // True when member was in the set.
    bool Remove(const void* member);
    bool Contains(const void* member) const;
    uint32_t Count() const { return count_; }

private:
    // The slot where member's probe run starts. capacity_ is not 0.
    uint32_t Home(const void* member) const;
    // The slot holding member, or capacity_ when it is not in the set.
    uint32_t Find(const void* member) const;
    // Doubles the table (16 slots at first), placing every member afresh.
    bool Grow();

    const void** slots_ = nullptr;
    uint32_t capacity_ = 0;  // 0 or a power of two
    uint32_t count_ = 0;
};
