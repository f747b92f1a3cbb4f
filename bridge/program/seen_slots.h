// A fixed number of keyed slots kept in the order they were last seen: a
// key's slot is found through a hash of open addressing, and the slot seen
// least recently is the one given up for a new key when all are taken, or
// forgotten when it has not been seen for a while. Every operation is a few
// probes and link changes: nothing is allocated after construction, so the
// network table (network_seen.h) runs it for each datagram.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "common/frame.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

// A slot's place in the tables kept per slot (slots are ints: kNone is -1).
inline size_t Index(int slot) { return static_cast<size_t>(slot); }

// A key as 32 bits; the table spreads them (Home).
inline uint32_t SeenHash(uint32_t key) { return key; }
inline uint32_t SeenHash(const sacn::Cid& cid)
{
    uint32_t h = 2166136261u;
    for (const uint8_t b : cid.bytes) h = (h ^ b) * 16777619u;
    return h;
}

template <typename Key>
class SeenSlots {
public:
    static constexpr int kNone = -1;

    // At most `capacity` slots (below 32768), numbered 0 to capacity - 1.
    explicit SeenSlots(size_t capacity) : slots_(capacity)
    {
        size_t buckets = 2;
        shift_ = 31;
        while (buckets < 2 * capacity) {
            buckets *= 2;
            --shift_;
        }
        buckets_.assign(buckets, 0);
        mask_ = buckets - 1;
        Clear();
    }

    size_t Capacity() const { return slots_.size(); }
    size_t Size() const { return size_; }

    int Find(const Key& key) const
    {
        for (size_t b = Home(key);; b = (b + 1) & mask_) {
            const uint16_t entry = buckets_[b];
            if (entry == 0) return kNone;
            if (slots_[entry - 1].key == key) return entry - 1;
        }
    }

    // A slot for `key` (not in the table), seen at `now`, the most recent;
    // when every slot is taken the least recently seen one is given up for
    // it. Its owner resets what it keeps for the slot.
    int Add(const Key& key, Millis now)
    {
        if (free_ == kNone) Remove(tail_);
        const int slot = free_;
        free_ = slots_[Index(slot)].next;
        Slot& s = slots_[Index(slot)];
        s.key = key;
        s.seen = now;
        LinkFirst(slot);
        size_t b = Home(key);
        while (buckets_[b] != 0) b = (b + 1) & mask_;
        buckets_[b] = static_cast<uint16_t>(slot + 1);
        ++size_;
        return slot;
    }

    // `slot` seen at `now`: the most recent.
    void Touch(int slot, Millis now)
    {
        slots_[Index(slot)].seen = now;
        if (slot == head_) return;
        Unlink(slot);
        LinkFirst(slot);
    }

    // The slot seen least recently, kNone when the table is empty.
    int Oldest() const { return tail_; }
    // From the most recently seen to the least, kNone after the last.
    int First() const { return head_; }
    int Next(int slot) const { return slots_[Index(slot)].next; }

    const Key& KeyOf(int slot) const { return slots_[Index(slot)].key; }
    Millis Seen(int slot) const { return slots_[Index(slot)].seen; }

    void Remove(int slot)
    {
        EraseBucket(slot);
        Unlink(slot);
        slots_[Index(slot)].next = free_;
        free_ = slot;
        --size_;
    }

    void Clear()
    {
        std::memset(buckets_.data(), 0, buckets_.size() * sizeof buckets_[0]);
        head_ = tail_ = kNone;
        size_ = 0;
        free_ = slots_.empty() ? kNone : 0;
        for (size_t i = 0; i < slots_.size(); ++i) {
            slots_[i].next = i + 1 < slots_.size() ? static_cast<int>(i + 1) : kNone;
        }
    }

private:
    struct Slot {
        Key key{};
        Millis seen = 0;
        int prev = kNone;
        int next = kNone;
    };

    // The product's top bits: keys that differ only in their high bits
    // (addresses of one subnet but for the third byte) are spread too.
    size_t Home(const Key& key) const { return (SeenHash(key) * 0x9E3779B1u) >> shift_; }

    void LinkFirst(int slot)
    {
        slots_[Index(slot)].prev = kNone;
        slots_[Index(slot)].next = head_;
        if (head_ != kNone) slots_[Index(head_)].prev = slot;
        head_ = slot;
        if (tail_ == kNone) tail_ = slot;
    }

    void Unlink(int slot)
    {
        const Slot& s = slots_[Index(slot)];
        (s.prev != kNone ? slots_[Index(s.prev)].next : head_) = s.next;
        (s.next != kNone ? slots_[Index(s.next)].prev : tail_) = s.prev;
    }

    // Linear probing without tombstones: the entries after the hole that
    // would no longer be found from their home bucket move back into it.
    void EraseBucket(int slot)
    {
        size_t hole = Home(slots_[Index(slot)].key);
        while (buckets_[hole] != slot + 1) hole = (hole + 1) & mask_;
        buckets_[hole] = 0;
        for (size_t b = (hole + 1) & mask_; buckets_[b] != 0; b = (b + 1) & mask_) {
            const size_t home = Home(slots_[static_cast<size_t>(buckets_[b] - 1)].key);
            // Whether `home` lies cyclically in (hole, b]: then it stays.
            const bool stays = hole <= b ? (hole < home && home <= b) : (hole < home || home <= b);
            if (stays) continue;
            buckets_[hole] = buckets_[b];
            buckets_[b] = 0;
            hole = b;
        }
    }

    std::vector<Slot> slots_;
    std::vector<uint16_t> buckets_;  // slot + 1; 0: empty
    size_t mask_ = 0;
    unsigned shift_ = 31;  // 32 less the bits of a bucket's number
    int head_ = kNone;     // most recently seen
    int tail_ = kNone;     // least recently seen
    int free_ = kNone;
    size_t size_ = 0;
};

}  // namespace program
}  // namespace bridge
