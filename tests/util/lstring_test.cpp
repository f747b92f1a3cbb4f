/*
 * Checks the reference-counted string and its handle: how bytes become a string, how references
 * are counted and when the string is deleted. Create returns either a new string with a count of 0
 * or the one shared empty string, and LStringRef adds and drops the counts. CountingString reports
 * its destruction to a counter outside it, so the tests can tell a missing delete from a double
 * one. The threaded tests repeat the same rules with eight threads started together.
 */
#include "util/lstring.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

// A string that reports its destruction, to see when (and how often) the last
// reference deletes it.
class CountingString : public LString {
public:
    // The base class receives a heap block of its own rather than the literal. Its length of 4
    // leaves out the closing zero, for which Copy makes room.
    explicit CountingString(std::atomic<int>* deletions) : LString(Copy("text"), 4), deletions_(deletions) {}
    ~CountingString() override { deletions_->fetch_add(1); }

private:
    static char* Copy(const char* text)
    {
        const size_t n = std::strlen(text) + 1;
        char* block = static_cast<char*>(std::malloc(n));
        std::memcpy(block, text, n);
        return block;
    }
    // Not owned. The counter must outlive the string, because the destructor still writes to it.
    std::atomic<int>* deletions_;
};

TEST(LStringCreate, TakesBytesUpToZeroOrMaximum)
{
    struct Case {
        const char* name;
        const char* bytes;
        uint32_t maxLength;
        std::string expected;
    };
    // The maximum passed for this array is its full size of 5, so it is the zero at index 2 that
    // ends the string and gives "ab".
    static const char kEmbedded[] = {'a', 'b', '\0', 'c', 'd'};
    const Case cases[] = {
        {"whole text", "abc", 100, "abc"},
        {"maximum cuts", "abc", 2, "ab"},
        {"maximum equals length", "abc", 3, "abc"},
        {"embedded zero stops", kEmbedded, sizeof(kEmbedded), "ab"},
        {"maximum 1", "xyz", 1, "x"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LString* created = LString::Create(c.bytes, c.maxLength);
        ASSERT_NE(created, LString::Empty());
        // A new string starts at 0 and belongs to nobody until a reference takes it, which makes
        // the count 1. Code that counted in Create as well would never reach 0 again.
        EXPECT_EQ(created->Count(), 0);
        LStringRef ref(created);
        EXPECT_EQ(created->Count(), 1);
        EXPECT_EQ(ref.Length(), c.expected.size());
        // One byte more than the length is read, to check the closing zero. With "abc" cut at 2
        // that byte must be zero, although the source has a 'c' there.
        EXPECT_EQ(std::string(ref.Data(), ref.Length() + 1), c.expected + '\0');
        EXPECT_NE(ref.Data(), c.bytes) << "the bytes are copied";
    }
}

TEST(LStringCreate, NothingTakenGivesSharedEmptyStringUnchanged)
{
    struct Case {
        const char* name;
        const char* bytes;
        uint32_t maxLength;
    };
    const Case cases[] = {
        {"null pointer", nullptr, 10},
        {"first byte zero", "", 10},
        {"maximum 0", "abc", 0},
        {"null pointer, maximum 0", nullptr, 0},
    };
    LString* empty = LString::Empty();
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(empty->Length(), 0u);
    EXPECT_STREQ(empty->Data(), "");
    // Counts of the shared string are compared with a starting value, since other references to it
    // may exist in the process. A start of at least 1 means that balanced references cannot bring
    // it to 0.
    const int32_t countBefore = empty->Count();
    EXPECT_GE(countBefore, 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(LString::Create(c.bytes, c.maxLength), empty);
        EXPECT_EQ(empty->Count(), countBefore) << "Create does not count the shared empty string";
    }
}

TEST(LStringRef, ReleasingEmptyStringReferencesNeverDeletesIt)
{
    LString* empty = LString::Empty();
    const int32_t countBefore = empty->Count();
    {
        std::vector<LStringRef> refs;
        // The vector grows as references are added and relocates those it holds, so the total of
        // exactly five also covers that.
        for (int i = 0; i < 5; ++i) refs.emplace_back(LString::Create(nullptr, 0));
        EXPECT_EQ(empty->Count(), countBefore + 5);
    }
    EXPECT_EQ(empty->Count(), countBefore);
    EXPECT_EQ(LString::Empty(), empty);
    EXPECT_STREQ(empty->Data(), "");
}

TEST(LStringRef, LastReleaseDeletesExactlyOnce)
{
    std::atomic<int> deletions{0};
    {
        LStringRef first(new CountingString(&deletions));
        LStringRef copy(first);
        LStringRef assigned;
        // Three references now share the string: first, copy and assigned. The move below hands
        // over copy's share without changing the count of 3, and the two resets leave only
        // assigned.
        assigned = copy;
        EXPECT_EQ(first.Get()->Count(), 3);
        LStringRef moved(std::move(copy));
        EXPECT_FALSE(copy);
        // A reference that was moved from holds nothing, yet its text can still be read as empty.
        EXPECT_STREQ(copy.Data(), "");
        EXPECT_EQ(first.Get()->Count(), 3);
        first.Reset();
        moved.Reset();
        EXPECT_EQ(deletions.load(), 0);
        EXPECT_EQ(assigned.Get()->Count(), 1);
        EXPECT_STREQ(assigned.Data(), "text");
    }
    // The check stands outside the block because the last reference, assigned, releases the string
    // only at its end.
    EXPECT_EQ(deletions.load(), 1);
}

TEST(LStringRef, AssignmentReleasesThePreviousString)
{
    std::atomic<int> deletionsA{0};
    std::atomic<int> deletionsB{0};
    LStringRef a(new CountingString(&deletionsA));
    LStringRef b(new CountingString(&deletionsB));

    LStringRef& alsoA = a;
    // Releasing the old string before counting the new one would delete it here, since this is its
    // only reference.
    a = alsoA;  // self-assignment keeps the only count
    EXPECT_EQ(a.Get()->Count(), 1);
    EXPECT_EQ(deletionsA.load(), 0);

    // The last count of the first string goes, so it is deleted at once, and the second string now
    // has two.
    a = b;
    EXPECT_EQ(deletionsA.load(), 1);
    EXPECT_EQ(b.Get()->Count(), 2);

    // This drops a's share, so b is the only holder when it is moved onto itself; a release in
    // that move would delete the string and show in the counter.
    a = LStringRef();
    LStringRef& alsoB = b;
    b = std::move(alsoB);  // self-move keeps the string
    EXPECT_STREQ(b.Data(), "text");
    EXPECT_EQ(deletionsB.load(), 0);
    b = LStringRef(LString::Create("next", 4));
    EXPECT_EQ(deletionsB.load(), 1);
    EXPECT_STREQ(b.Data(), "next");
}

// Many threads copy and drop references to one string at once; the count must
// come back exactly and the final release must delete exactly once.
TEST(LStringRefThreads, ConcurrentCopiesKeepTheCountExact)
{
    std::atomic<int> deletions{0};
    LStringRef shared(new CountingString(&deletions));
    constexpr int kThreads = 8;
    constexpr int kRounds = 20000;
    // The threads wait for this flag, so they begin together and overlap as much as possible.
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    // Sized before the threads start: each writes only its own element, and the vector is never
    // resized under them.
    std::vector<LStringRef> lastCopies(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        // The index is captured by value, since the loop changes its own copy while the threads
        // run.
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < kRounds; ++i) {
                // Each round adds two counts, by copy and second, and the move adds none. Both are
                // gone at the end of the round, so after 20000 rounds the thread has changed
                // nothing.
                LStringRef copy(shared);
                LStringRef second = copy;
                LStringRef moved(std::move(second));
                if (std::strcmp(moved.Data(), "text") != 0) std::abort();
            }
            lastCopies[t] = shared;
        });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    // One reference is left per thread in lastCopies, plus shared itself: 8 + 1 = 9.
    EXPECT_EQ(shared.Get()->Count(), kThreads + 1);
    EXPECT_EQ(deletions.load(), 0);

    // Release the remaining references from all threads at once.
    shared.Reset();
    threads.clear();
    // The gate is closed again before the second set of threads is made, or they would start one
    // by one.
    go.store(false);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            lastCopies[t].Reset();
        });
    }
    go.store(true);
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(deletions.load(), 1);
}

TEST(LStringThreads, EmptyStringIsOneObjectFromEveryThread)
{
    constexpr int kThreads = 8;
    std::vector<LString*> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            // A first byte of zero leads to the shared empty string, so the threads also race on
            // counting it up and down.
            LStringRef ref(LString::Create("", 1));
            // The plain pointer is still valid after the reference has gone, because releasing
            // references never deletes the empty string.
            seen[t] = ref.Get();
        });
    }
    for (auto& thread : threads) thread.join();
    for (LString* s : seen) EXPECT_EQ(s, LString::Empty());
}

}  // namespace
