// Heap-block storage and the growable array on top of it: growth steps,
// element placement, what survives a resize, and byte sizes that do not fit
// 32 bits.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "framework/lbuffer.h"

namespace {

// Three bytes, so that any mistake in the element stride shows.
struct Triple {
    uint8_t a, b, c;
};
// Padding would bring a fourth byte that none of the checks read, and a stride of 4 could hide an
// error that a stride of 3 exposes.
static_assert(sizeof(Triple) == 3, "element must be 3 bytes");

// Derives the second and third bytes from the first, so one byte is enough to verify the whole
// element: T(9) is {9, 109, 0x53}. The casts let larger values wrap at 256.
Triple T(uint8_t v) { return {v, static_cast<uint8_t>(v + 100), static_cast<uint8_t>(v ^ 0x5A)}; }

// Reads the array back through At and returns the first byte of each element. The other two bytes
// are checked against T's pattern, so an element assembled from two neighbours is reported as torn
// even when its first byte looks right. The checks do not stop the loop, and the caller still gets
// the full list to compare.
std::vector<int> Elements(LArray& array)
{
    std::vector<int> values;
    for (uint32_t i = 0; i < array.count; ++i) {
        const Triple t = *static_cast<Triple*>(array.At(i));
        EXPECT_EQ(t.b, static_cast<uint8_t>(t.a + 100)) << "element " << i << " torn";
        EXPECT_EQ(t.c, static_cast<uint8_t>(t.a ^ 0x5A)) << "element " << i << " torn";
        values.push_back(t.a);
    }
    return values;
}

// ---------------------------------------------------------------------------
// LArray
// ---------------------------------------------------------------------------

TEST(LArrayTest, GrowsToTwiceTheCountPlusOne)
{
    struct Case {
        const char* name;
        uint32_t initialCapacity;
        // Entry i is the capacity expected after insert i + 1; the length of the list also sets
        // how many inserts the case makes.
        std::vector<uint32_t> capacityAfterEachInsert;
    };
    // Growth happens only when an insert finds the array full, and takes the capacity to 2 * count
    // + 1. From 0, insert 1 gives 1, insert 2 gives 3, insert 4 gives 7, insert 8 gives 15 and
    // insert 16 gives 31. From 10, the first ten inserts fit and the eleventh gives 21.
    const Case cases[] = {
        {"from capacity 0", 0, {1, 3, 3, 7, 7, 7, 7, 15, 15, 15, 15, 15, 15, 15, 15, 31}},
        {"from capacity 1", 1, {1, 3, 3, 7}},
        {"from capacity 10", 10, {10, 10, 10, 10, 10, 10, 10, 10, 10, 10, 21, 21}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LArray array(sizeof(Triple), c.initialCapacity);
        EXPECT_EQ(array.capacity, c.initialCapacity);
        // With no capacity asked for there must be no block at all; the first insert then has to
        // allocate one.
        EXPECT_EQ(array.data == nullptr, c.initialCapacity == 0);
        std::vector<int> expected;
        for (size_t i = 0; i < c.capacityAfterEachInsert.size(); ++i) {
            SCOPED_TRACE("insert " + std::to_string(i + 1));
            const Triple t = T(static_cast<uint8_t>(i + 1));
            ASSERT_TRUE(array.Insert(array.count, &t));
            expected.push_back(static_cast<int>(i + 1));
            EXPECT_EQ(array.count, i + 1);
            EXPECT_EQ(array.capacity, c.capacityAfterEachInsert[i]);
        }
        // Every growth kept what was stored before it.
        EXPECT_EQ(Elements(array), expected);
    }
}

// An index beyond the count is treated as the count, so no gap of unset elements can arise.
// UINT32_MAX is included because computing index + 1 would wrap it to 0.
TEST(LArrayTest, InsertPlacesTheElement)
{
    struct Case {
        const char* name;
        uint32_t index;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {"at 0 shifts every element up", 0, {9, 1, 2, 3}},
        {"in the middle", 1, {1, 9, 2, 3}},
        {"before the last", 2, {1, 2, 9, 3}},
        {"at count appends", 3, {1, 2, 3, 9}},
        {"beyond count appends", 7, {1, 2, 3, 9}},
        {"at the largest index appends", UINT32_MAX, {1, 2, 3, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Capacity 3 is full after three inserts, so the fourth also grows
        // the block while it shifts.
        for (uint32_t initialCapacity : {3u, 16u}) {
            SCOPED_TRACE("initial capacity " + std::to_string(initialCapacity));
            LArray array(sizeof(Triple), initialCapacity);
            for (uint8_t v = 1; v <= 3; ++v) {
                const Triple t = T(v);
                ASSERT_TRUE(array.Insert(array.count, &t));
            }
            const Triple nine = T(9);
            // At index 1 with room to spare, bytes 3 to 8 move to 6 to 11. The ranges overlap, so
            // a plain front-to-back copy would overwrite element 3 before moving it. From capacity
            // 3 the same insert also grows the block to 7.
            ASSERT_TRUE(array.Insert(c.index, &nine));
            EXPECT_EQ(array.count, 4u);
            EXPECT_EQ(Elements(array), c.expected);
        }
    }
}

TEST(LArrayTest, InsertIntoEmptyArrayAtAnyIndex)
{
    for (uint32_t index : {0u, 1u, 1000u}) {
        SCOPED_TRACE("index " + std::to_string(index));
        LArray array(sizeof(Triple), 0);
        const Triple t = T(5);
        // The single expected element proves that the value landed in slot 0 and the count became
        // 1, whatever index was given.
        ASSERT_TRUE(array.Insert(index, &t));
        EXPECT_EQ(Elements(array), std::vector<int>{5});
    }
}

TEST(LArrayTest, TruncateCutsTheCountAndKeepsTheCapacity)
{
    LArray array(sizeof(Triple), 0);
    for (uint8_t v = 1; v <= 5; ++v) {
        const Triple t = T(v);
        ASSERT_TRUE(array.Insert(array.count, &t));
    }
    // Five inserts from 0 pass through capacities 1 and 3 and end at 7, which leaves room for the
    // insert after the cut.
    const uint32_t capacity = array.capacity;

    array.Truncate(2);
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 2}));
    EXPECT_EQ(array.capacity, capacity);

    array.Truncate(4);  // never lengthens
    EXPECT_EQ(array.count, 2u);

    // Inserting after the cut overwrites in place without growing.
    const Triple t = T(7);
    // Slot 2 still holds the bytes of the old element 3, which this insert replaces.
    ASSERT_TRUE(array.Insert(array.count, &t));
    EXPECT_EQ(Elements(array), (std::vector<int>{1, 2, 7}));
    EXPECT_EQ(array.capacity, capacity);
}

TEST(LArrayTest, RefusedInitialCapacityLeavesAnEmptyUsableArray)
{
    // 2^29 elements of 8 bytes is 2^32 bytes: more than a 32-bit size.
    LArray array(8, 0x20000000u);
    // A constructor has no result to return, so a refusal shows as capacity 0 and a null block.
    // Computed in 32 bits, the byte size would have wrapped to 0.
    EXPECT_EQ(array.capacity, 0u);
    EXPECT_EQ(array.data, nullptr);
    EXPECT_EQ(array.count, 0u);

    const uint64_t value = 0x0123456789ABCDEFu;
    ASSERT_TRUE(array.Insert(0, &value));
    // Growth proceeds as from any empty array: 2 * 0 + 1 is 1.
    EXPECT_EQ(array.capacity, 1u);
    EXPECT_EQ(*static_cast<uint64_t*>(array.At(0)), value);
}

// ---------------------------------------------------------------------------
// LBuffer
// ---------------------------------------------------------------------------

// An owner as the framework's containers hold one: a data pointer and an
// element capacity that the buffer manages.
struct Owner {
    // The buffer receives the addresses of both members and writes through them, so an Owner has
    // to stay where it was built.
    Owner(uint16_t elementSize, uint32_t initialCapacity) : buffer(&data, &capacity, elementSize, initialCapacity) {}
    // Also runs after a test has resized to zero, so Free has to accept an owner without a block.
    ~Owner() { buffer.Free(); }

    uint8_t* Bytes() { return static_cast<uint8_t*>(data); }
    // Neighbouring bytes differ and the pattern repeats only after 256 bytes, so contents moved by
    // a few bytes are noticed. It starts 3, 10, 17; byte 36 is 255 and byte 37 wraps to 6.
    void Fill(uint32_t bytes)
    {
        for (uint32_t i = 0; i < bytes; ++i) Bytes()[i] = static_cast<uint8_t>(i * 7 + 3);
    }
    // Index of the first byte that differs from Fill's pattern, or `bytes`.
    uint32_t FirstDifference(uint32_t bytes)
    {
        for (uint32_t i = 0; i < bytes; ++i) {
            if (Bytes()[i] != static_cast<uint8_t>(i * 7 + 3)) return i;
        }
        return bytes;
    }

    void* data = reinterpret_cast<void*>(uintptr_t{1});  // the constructor must overwrite both
    uint32_t capacity = 12345;
    // Declared last on purpose: members are initialized in declaration order, and the initializers
    // of data and capacity would otherwise overwrite what the buffer's constructor stored.
    LBuffer buffer;
};

TEST(LBufferTest, ConstructionSetsTheOwnerUp)
{
    struct Case {
        const char* name;
        uint32_t initialCapacity;
        bool hasBlock;
    };
    const Case cases[] = {
        {"no initial capacity", 0, false},
        {"initial capacity", 6, true},
        {"initial byte size beyond 32 bits", 0x20000000u, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(8, c.initialCapacity);
        EXPECT_EQ(owner.data != nullptr, c.hasBlock);
        // A refused size must look exactly like no initial capacity, so the owner never claims
        // elements it has no block for.
        EXPECT_EQ(owner.capacity, c.hasBlock ? c.initialCapacity : 0u);
        if (c.hasBlock) owner.Fill(c.initialCapacity * 8);  // the whole block is writable
    }
}

TEST(LBufferTest, ResizeToZeroFreesTheBlock)
{
    for (bool keep : {false, true}) {
        SCOPED_TRACE(keep ? "keeping contents" : "not keeping contents");
        Owner owner(4, 10);
        // Makes sure there was a block, so the null pointer below is the work of Resize.
        ASSERT_NE(owner.data, nullptr);
        EXPECT_TRUE(owner.buffer.Resize(0, keep));
        EXPECT_EQ(owner.data, nullptr);
        EXPECT_EQ(owner.capacity, 0u);
        // Freeing an empty buffer again is harmless.
        EXPECT_TRUE(owner.buffer.Resize(0, keep));
        EXPECT_EQ(owner.data, nullptr);
    }
}

TEST(LBufferTest, ResizeKeepsWhatItPromises)
{
    struct Case {
        const char* name;
        uint32_t from;
        uint32_t to;
        bool keepContents;
        // Separate from the request flag because shrinking, or keeping the size, preserves the
        // front even when not asked to. False means only that nothing is promised, and the
        // contents are then not compared.
        bool contentsKept;  // the leading min(from, to) elements survive
    };
    const Case cases[] = {
        {"grow keeping contents", 4, 40, true, true},
        {"shrink keeping contents", 40, 4, true, true},
        {"shrink without keeping contents still keeps the front", 40, 4, false, true},
        {"same size without keeping contents keeps them", 8, 8, false, true},
        {"shrink to one element", 8, 1, false, true},
        {"grow without keeping contents", 4, 40, false, false},
        {"first block, keeping contents", 0, 16, true, false},
        {"first block, not keeping contents", 0, 16, false, false},
    };
    const uint16_t elementSize = 6;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Owner owner(elementSize, c.from);
        const uint32_t fromBytes = c.from * elementSize;
        const uint32_t toBytes = c.to * elementSize;
        if (c.from != 0) owner.Fill(fromBytes);

        ASSERT_TRUE(owner.buffer.Resize(c.to, c.keepContents));

        EXPECT_EQ(owner.capacity, c.to);
        ASSERT_NE(owner.data, nullptr);
        if (c.contentsKept) {
            // Growing from 4 to 40 elements goes from 24 to 240 bytes, and shrinking does the
            // reverse; either way the first 24 bytes are compared.
            const uint32_t kept = fromBytes < toBytes ? fromBytes : toBytes;
            EXPECT_EQ(owner.FirstDifference(kept), kept);
        }
        // The whole new block is usable (ASan checks the extent).
        std::memset(owner.data, 0xEE, toBytes);
    }
}

TEST(LBufferTest, ByteSizeBeyond32BitsIsRefused)
{
    struct Case {
        const char* name;
        uint16_t elementSize;
        uint32_t capacity;
    };
    // Cut to 32 bits, these products would be 0, 0, 65534 and 4294967292, so a wrapped size could
    // pass for a valid one. For the largest element size, 0x10001 elements make 2^32 - 1 bytes and
    // still fit; 0x10002 is the first capacity that does not.
    const Case cases[] = {
        {"exactly 2^32 bytes", 8, 0x20000000u},
        {"2^32 bytes of 2-byte elements", 2, 0x80000000u},
        {"largest element size", 0xFFFF, 0x10002u},
        {"largest capacity", 4, UINT32_MAX},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (bool keep : {false, true}) {
            SCOPED_TRACE(keep ? "keeping contents" : "not keeping contents");
            Owner owner(c.elementSize, 3);
            ASSERT_NE(owner.data, nullptr);
            const uint32_t bytes = 3u * c.elementSize;
            owner.Fill(bytes);
            void* const before = owner.data;

            EXPECT_FALSE(owner.buffer.Resize(c.capacity, keep));

            // The refusal has to come before the old block is touched, even when its contents need
            // not be kept: same address, same capacity, same bytes.
            EXPECT_EQ(owner.data, before);
            EXPECT_EQ(owner.capacity, 3u);
            EXPECT_EQ(owner.FirstDifference(bytes), bytes);
        }
    }
}

}  // namespace
