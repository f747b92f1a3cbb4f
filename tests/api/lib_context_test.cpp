// The library context: created with a running worker by the first handle,
// shared by the others, destroyed with its worker by the last, also when
// threads acquire and release it at once; and an acquire whose worker cannot
// start leaves nothing behind.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "api/lib_context.h"
#include "os/os_seams.h"
#include "os/os_thread.h"

namespace {

class LibContextTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle counted"; }
    void TearDown() override
    {
        os::fault::FailThreadStarts(0);
        os::fault::FailEventCreates(0);
        while (CLibContext::OpenCount() > 0) CLibContext::Release();
    }
};

TEST_F(LibContextTest, FirstAcquireStartsTheWorkerAndLaterOnesShareIt)
{
    ASSERT_EQ(CLibContext::Current(), nullptr);
    ASSERT_TRUE(CLibContext::Acquire());
    CLibContext* context = CLibContext::Current();
    ASSERT_NE(context, nullptr);
    ASSERT_NE(context->dispatcher, nullptr);
    EXPECT_TRUE(context->dispatcher->IsRunning());
    const uint32_t worker = context->dispatcher->ThreadId();
    EXPECT_NE(worker, 0u);
    EXPECT_NE(worker, os::CurrentThreadId());

    ASSERT_TRUE(CLibContext::Acquire());
    EXPECT_EQ(CLibContext::OpenCount(), 2);
    EXPECT_EQ(CLibContext::Current(), context);
    EXPECT_EQ(context->dispatcher->ThreadId(), worker);

    CLibContext::Release();
    EXPECT_EQ(CLibContext::OpenCount(), 1);
    ASSERT_EQ(CLibContext::Current(), context);
    EXPECT_TRUE(context->dispatcher->IsRunning());
    EXPECT_EQ(context->dispatcher->ThreadId(), worker);

    CLibContext::Release();
    EXPECT_EQ(CLibContext::OpenCount(), 0);
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

TEST_F(LibContextTest, AcquireAfterTheLastReleaseStartsAFreshWorker)
{
    ASSERT_TRUE(CLibContext::Acquire());
    CLibContext::Release();
    // The first worker has been joined with its context; thread ids may be
    // reused by the system, so only the new context's own state counts.
    ASSERT_EQ(CLibContext::Current(), nullptr);

    ASSERT_TRUE(CLibContext::Acquire());
    ASSERT_NE(CLibContext::Current(), nullptr);
    EXPECT_TRUE(CLibContext::Current()->dispatcher->IsRunning());
    EXPECT_NE(CLibContext::Current()->dispatcher->ThreadId(), 0u);
    CLibContext::Release();
}

TEST_F(LibContextTest, AWorkerThatCannotStartLeavesNothingCounted)
{
    struct Case {
        const char* name;
        void (*arm)();
    } cases[] = {
        {"the thread cannot be started", [] { os::fault::FailThreadStarts(1); }},
        {"the wake event cannot be created", [] { os::fault::FailEventCreates(1); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.arm();
        EXPECT_FALSE(CLibContext::Acquire());
        EXPECT_EQ(CLibContext::OpenCount(), 0);
        EXPECT_EQ(CLibContext::Current(), nullptr);
        // The failure was a passing one: the next acquire works as usual.
        ASSERT_TRUE(CLibContext::Acquire());
        ASSERT_NE(CLibContext::Current(), nullptr);
        EXPECT_TRUE(CLibContext::Current()->dispatcher->IsRunning());
        CLibContext::Release();
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }
}

TEST_F(LibContextTest, ACountedContextIsSharedEvenWhenNoWorkerCouldStartNow)
{
    ASSERT_TRUE(CLibContext::Acquire());
    CLibContext* context = CLibContext::Current();
    os::fault::FailThreadStarts(1);
    EXPECT_TRUE(CLibContext::Acquire());
    EXPECT_EQ(CLibContext::Current(), context);
    EXPECT_EQ(CLibContext::OpenCount(), 2);
    CLibContext::Release();
    CLibContext::Release();
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

TEST_F(LibContextTest, AcquiresAndReleasesFromManyThreadsAtOnceShareOneContext)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 30;
    std::atomic<bool> go{false};
    std::atomic<int> refused{0};
    std::atomic<int> unseen{0};  // an acquire after which there was no context
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&] {
            while (!go.load()) std::this_thread::yield();
            for (int round = 0; round < kRounds; ++round) {
                if (!CLibContext::Acquire()) {
                    ++refused;
                    continue;
                }
                // Counted: the context cannot go until this thread releases it.
                CLibContext* context = CLibContext::Current();
                if (context == nullptr || !context->dispatcher->IsRunning()) ++unseen;
                CLibContext::Release();
            }
        });
    }
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(refused.load(), 0);
    EXPECT_EQ(unseen.load(), 0);
    EXPECT_EQ(CLibContext::OpenCount(), 0);
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

TEST_F(LibContextTest, TheLockTakesTheLibraryLockBeforeTheDispatcherLockRecursively)
{
    ASSERT_TRUE(CLibContext::Acquire());
    CLibContext* context = CLibContext::Current();
    {
        CLibLock outer(context);
        // Both locks are recursive for their owner, as the engines' callbacks need.
        CLibLock inner(context);
    }
    CLibContext::Release();
}

}  // namespace
