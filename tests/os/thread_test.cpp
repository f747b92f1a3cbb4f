// Threads (start, join, priority, ids), the recursive lock and its guard, the millisecond
// clock and the hooks that make thread starts fail.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_thread.h"

namespace {

constexpr uint32_t kMustEndMs = 5000;

// Polls `done` until it holds or kMustEndMs have passed.
template <typename Pred>
bool EventuallyTrue(Pred done)
{
    const uint32_t start = os::NowMs();
    while (!done()) {
        if (os::NowMs() - start > kMustEndMs) return false;
        os::SleepMs(1);
    }
    return true;
}

struct Probe {
    std::atomic<int> runs{0};
    std::atomic<bool> finished{false};
    uint32_t sleepMs = 0;
    void* seenArg = nullptr;
};

uint32_t RecordRun(void* arg)
{
    auto* probe = static_cast<Probe*>(arg);
    probe->seenArg = arg;
    probe->runs.fetch_add(1);
    os::SleepMs(probe->sleepMs);
    probe->finished = true;
    return 0;
}

TEST(ThreadTest, StartRunsTheProcedureAndJoinWaitsForIt)
{
    Probe probe;
    probe.sleepMs = 30;
    os::Thread thread;
    EXPECT_FALSE(thread.IsStarted());
    ASSERT_TRUE(thread.Start(&RecordRun, &probe));
    EXPECT_TRUE(thread.IsStarted());

    thread.Join();

    EXPECT_FALSE(thread.IsStarted());
    EXPECT_TRUE(probe.finished);
    EXPECT_EQ(probe.runs, 1);
    EXPECT_EQ(probe.seenArg, &probe);
}

TEST(ThreadTest, DestructorJoinsARunningThread)
{
    Probe probe;
    probe.sleepMs = 30;
    {
        os::Thread thread;
        ASSERT_TRUE(thread.Start(&RecordRun, &probe));
    }
    EXPECT_TRUE(probe.finished);
}

TEST(ThreadTest, JoinWithoutAThreadReturns)
{
    os::Thread thread;
    thread.Join();
    EXPECT_FALSE(thread.IsStarted());
}

TEST(ThreadTest, CanStartAgainAfterJoin)
{
    Probe probe;
    os::Thread thread;
    ASSERT_TRUE(thread.Start(&RecordRun, &probe));
    thread.Join();
    ASSERT_TRUE(thread.Start(&RecordRun, &probe));
    thread.Join();
    EXPECT_EQ(probe.runs, 2);
}

// Each thread records its priority and starts the next one, `depth` deep.
struct PriorityChain {
    int priority = 0;
    PriorityChain* next = nullptr;

    static uint32_t Run(void* arg)
    {
        auto* self = static_cast<PriorityChain*>(arg);
        self->priority = os::CurrentThreadPriority();
        if (self->next != nullptr) {
            os::Thread child;
            if (child.Start(&PriorityChain::Run, self->next)) child.Join();
        }
        return 0;
    }
};

TEST(ThreadTest, NewThreadRunsOneStepAboveItsCreator)
{
    PriorityChain grandchild;
    PriorityChain child;
    child.next = &grandchild;
    grandchild.priority = child.priority = -1000;
    const int creator = os::CurrentThreadPriority();

    os::Thread thread;
    ASSERT_TRUE(thread.Start(&PriorityChain::Run, &child));
    thread.Join();

    ASSERT_NE(child.priority, -1000) << "the procedure did not run";
    if (child.priority == creator) {
        GTEST_SKIP() << "the system refused to raise a new thread's priority above " << creator
                     << " (raising needs a right this process does not have)";
    }
    EXPECT_EQ(child.priority, creator + 1);
    // Relative to whoever starts it, not a fixed level: the child's own thread
    // goes one further. From the normal level (0) two steps up exist on every
    // system; a test that already runs raised may meet the top step instead.
    if (creator == 0 || grandchild.priority != child.priority) {
        EXPECT_EQ(grandchild.priority, child.priority + 1);
    }
}

TEST(ThreadTest, ThreadIdsAreNonZeroAndDistinct)
{
    struct Record {
        std::atomic<uint32_t> id{0};
        std::atomic<bool>* release = nullptr;
        static uint32_t Run(void* arg)
        {
            auto* self = static_cast<Record*>(arg);
            self->id = os::CurrentThreadId();
            // Both threads stay alive until both ids are known, so that the
            // system cannot hand the first one's id to the second.
            EventuallyTrue([&] { return self->release->load(); });
            return 0;
        }
    };
    std::atomic<bool> release{false};
    Record a;
    Record b;
    a.release = b.release = &release;
    os::Thread ta;
    os::Thread tb;
    ASSERT_TRUE(ta.Start(&Record::Run, &a));
    ASSERT_TRUE(tb.Start(&Record::Run, &b));
    const bool bothKnown = EventuallyTrue([&] { return a.id != 0 && b.id != 0; });
    release = true;
    ta.Join();
    tb.Join();

    ASSERT_TRUE(bothKnown);
    const uint32_t self = os::CurrentThreadId();
    EXPECT_NE(self, 0u);
    EXPECT_EQ(os::CurrentThreadId(), self);
    EXPECT_NE(a.id, self);
    EXPECT_NE(b.id, self);
    EXPECT_NE(a.id, b.id);
}

TEST(ClockTest, NowAdvancesAcrossASleep)
{
    const uint32_t before = os::NowMs();
    os::SleepMs(20);
    const uint32_t after = os::NowMs();
    // Unsigned difference: correct across the clock's wrap as well.
    EXPECT_GE(static_cast<uint32_t>(after - before), 15u);
}

TEST(RecursiveLockTest, OwnerMayReenterAndOthersWait)
{
    os::RecursiveLock lock;
    lock.Enter();
    lock.Enter();
    lock.Leave();  // still held once

    std::atomic<bool> otherEntered{false};
    std::thread other([&] {
        lock.Enter();
        otherEntered = true;
        lock.Leave();
    });
    // The other thread can only get in by a fault of the lock, so the
    // pause cannot make this test flaky, only let a fault slip by.
    os::SleepMs(50);
    EXPECT_FALSE(otherEntered);

    lock.Leave();
    EXPECT_TRUE(EventuallyTrue([&] { return otherEntered.load(); }));
    other.join();
}

TEST(RecursiveLockTest, NestedSectionsExcludeEachOther)
{
    os::RecursiveLock lock;
    long counter = 0;  // plain on purpose: the lock is its only protection
    constexpr int kRounds = 20000;
    auto work = [&] {
        for (int i = 0; i < kRounds; ++i) {
            lock.Enter();
            lock.Enter();
            const long seen = counter;
            lock.Leave();
            counter = seen + 1;
            lock.Leave();
        }
    };
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 2L * kRounds);
}

TEST(RecursiveLockTest, GuardHoldsTheLockExactlyForItsScope)
{
    os::RecursiveLock lock;
    std::atomic<bool> otherEntered{false};
    std::thread other;
    {
        os::LockGuard outer(lock);
        {
            os::LockGuard inner(lock);  // re-entry by the owner
        }
        // The inner guard left once; the outer one still holds the lock.
        other = std::thread([&] {
            os::LockGuard guard(lock);
            otherEntered = true;
        });
        os::SleepMs(50);  // as above: only a faulty guard lets the other thread in
        EXPECT_FALSE(otherEntered);
    }
    EXPECT_TRUE(EventuallyTrue([&] { return otherEntered.load(); }));
    other.join();
    // Released by the other thread's guard too: taking it here does not block.
    lock.Enter();
    lock.Leave();
}

class ThreadFaultTest : public ::testing::Test {
protected:
    void TearDown() override { os::fault::FailThreadStarts(0); }
};

TEST_F(ThreadFaultTest, StartFailsExactlyTheRequestedNumberOfTimes)
{
    for (int failures : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " failures requested");
        os::fault::FailThreadStarts(failures);
        Probe probe;
        os::Thread thread;
        for (int i = 0; i < failures; ++i) {
            EXPECT_FALSE(thread.Start(&RecordRun, &probe)) << "attempt " << i;
            EXPECT_FALSE(thread.IsStarted());
        }
        ASSERT_TRUE(thread.Start(&RecordRun, &probe));
        thread.Join();
        EXPECT_EQ(probe.runs, 1) << "a failed start ran the procedure";
        // The hook is used up: starts work from here on.
        os::Thread next;
        EXPECT_TRUE(next.Start(&RecordRun, &probe));
        next.Join();
    }
}

}  // namespace
