// The worker's single wait over its handles and its thread message queue, and
// the message queue itself. Everything that gives a thread a message queue
// runs on a helper thread, so that the queue ends with it.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_types.h"
#include "os/os_wait.h"

namespace {

constexpr uint32_t kMustEndMs = 5000;

// A set of events and the handle array that the wait takes.
struct Handles {
    explicit Handles(uint32_t count)
    {
        for (uint32_t i = 0; i < count; ++i) {
            events.push_back(std::make_unique<os::Event>());
            EXPECT_TRUE(events.back()->Create()) << "event " << i;
            handles.push_back(events.back()->Handle());
        }
    }
    uint32_t Count() const { return static_cast<uint32_t>(handles.size()); }
    const os::WaitHandle* Data() const { return handles.empty() ? nullptr : handles.data(); }

    std::vector<std::unique_ptr<os::Event>> events;
    std::vector<os::WaitHandle> handles;
};

// One-shot flag that another thread waits for, with a bound.
class Gate {
public:
    void Open()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        open_ = true;
        cv_.notify_all();
    }
    bool Wait()
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return cv_.wait_for(lock, std::chrono::milliseconds(kMustEndMs), [&] { return open_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool open_ = false;
};

std::string Describe(uint32_t result)
{
    if (result == os::kWaitTimeout) return "time-out";
    if (result == os::kWaitFailed) return "failed";
    return "index " + std::to_string(result);
}

TEST(WaitForWorkTest, ReportsTheLowestSignalledHandle)
{
    struct Case {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> signalled;
        uint32_t timeoutMs;
        uint32_t expected;
    };
    const Case cases[] = {
        {"the only handle", 1, {0}, 0, 0},
        {"the first of three", 3, {0}, 0, 0},
        {"the last of three", 3, {2}, 0, 2},
        {"lowest of two", 3, {2, 1}, 0, 1},
        {"all three", 3, {0, 1, 2}, 0, 0},
        {"nothing signalled, no time", 3, {}, 0, os::kWaitTimeout},
        {"nothing signalled, short time-out", 3, {}, 30, os::kWaitTimeout},
        {"no handles at all", 0, {}, 0, os::kWaitTimeout},
        {"the last of 63", 63, {62}, 0, 62},
        {"lowest of two among 63", 63, {62, 40}, 0, 40},
        {"the last of 64", 64, {63}, 0, 63},
        {"the first of 300", 300, {0}, 0, 0},
        {"the last of 300", 300, {299}, 0, 299},
        {"lowest of two among 300, both beyond one system wait", 300, {250, 70}, 0, 70},
        {"300, nothing signalled, short time-out", 300, {}, 30, os::kWaitTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(c.count);
        for (uint32_t i : c.signalled) h.events[i]->Set();
        const uint32_t result = os::WaitForWork(h.Data(), h.Count(), c.timeoutMs);
        EXPECT_EQ(result, c.expected) << "got " << Describe(result);
    }
}

TEST(WaitForWorkTest, EndsWhenAnotherThreadSetsAHandle)
{
    Handles h(3);
    std::thread setter([&] {
        os::SleepMs(50);
        h.events[2]->Set();
    });
    const uint32_t result = os::WaitForWork(h.Data(), h.Count(), kMustEndMs);
    setter.join();
    EXPECT_EQ(result, 2u) << "got " << Describe(result);
}

// A value that is no handle: on Linux a descriptor far beyond any open one
// (polled for input), on Windows a handle value the process was never given.
constexpr os::WaitHandle kNoSuchHandle = (uint64_t{1} << 32) | 0x00FFFFF0u;

std::vector<uint32_t> ReadyOf(const os::WorkWait& wait)
{
    return std::vector<uint32_t>(wait.Ready(), wait.Ready() + wait.ReadyCount());
}

TEST(WorkWaitTest, ReportsEverySignalledHandleOfAnyNumber)
{
    struct Case {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> signalled;  // ascending
    };
    const Case cases[] = {
        {"one of one", 1, {0}},
        {"two of three", 3, {0, 2}},
        {"all of 63", 63, {}},  // filled in below: every index
        {"the first and last of 64", 64, {0, 63}},
        {"around the first group's edge", 200, {60, 61, 62, 63, 124, 125, 126}},
        {"a few of 300", 300, {3, 77, 150, 299}},
        {"only beyond the first group", 300, {180, 181}},
        {"every one of 300", 300, {}},  // every index
    };
    os::WorkWait wait;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(c.count);
        std::vector<uint32_t> expected = c.signalled;
        if (expected.empty()) {
            for (uint32_t i = 0; i < c.count; ++i) expected.push_back(i);
        }
        for (uint32_t i : expected) h.events[i]->Set();
        ASSERT_EQ(wait.Wait(h.Data(), h.Count(), 0), os::kWaitReady);
        EXPECT_EQ(ReadyOf(wait), expected);
        EXPECT_FALSE(wait.MessageWaiting());
        // The same set, reset, times out; the wait keeps nothing of before.
        for (auto& e : h.events) e->Reset();
        EXPECT_EQ(wait.Wait(h.Data(), h.Count(), 10), os::kWaitTimeout);
    }
}

TEST(WorkWaitTest, AHandleListedTwiceIsReportedAtBothPlaces)
{
    Handles h(100);
    std::vector<os::WaitHandle> handles = h.handles;
    handles[90] = handles[4];
    h.events[4]->Set();
    os::WorkWait wait;
    ASSERT_EQ(wait.Wait(handles.data(), 100, 0), os::kWaitReady);
    EXPECT_EQ(ReadyOf(wait), (std::vector<uint32_t>{4, 90}));
}

TEST(WorkWaitTest, EndsWhenAnotherThreadSetsAnyOfManyHandles)
{
    for (uint32_t index : {5u, 64u, 200u, 299u}) {
        SCOPED_TRACE(index);
        Handles h(300);
        os::WorkWait wait;
        std::thread setter([&] {
            os::SleepMs(50);
            h.events[index]->Set();
        });
        const auto start = std::chrono::steady_clock::now();
        const uint32_t result = wait.Wait(h.Data(), h.Count(), kMustEndMs);
        const auto waited = std::chrono::steady_clock::now() - start;
        setter.join();
        ASSERT_EQ(result, os::kWaitReady) << Describe(result);
        EXPECT_EQ(ReadyOf(wait), std::vector<uint32_t>{index});
        EXPECT_LT(waited, std::chrono::milliseconds(kMustEndMs / 2));
    }
}

TEST(WorkWaitTest, ManyWaitsInTurnOnTheSameSetEachFindTheirHandle)
{
    Handles h(300);
    os::WorkWait wait;
    for (uint32_t round = 0; round < 200; ++round) {
        const uint32_t index = (round * 37) % 300;
        h.events[index]->Set();
        ASSERT_EQ(wait.Wait(h.Data(), h.Count(), kMustEndMs), os::kWaitReady) << round;
        ASSERT_EQ(ReadyOf(wait), std::vector<uint32_t>{index}) << round;
        h.events[index]->Reset();
    }
}

// The set keeps what it knows of its handles from one wait to the next; a
// change of the handles between two waits must not leave it waiting on what
// was there before.
TEST(WorkWaitTest, TheSetFollowsHandlesThatChangeBetweenWaits)
{
    struct Case {
        const char* name;
        // Between the first wait (on all three, none set) and the second:
        // what happens to the handles. The second wait is on those left.
        bool recreateFirst;  // the first event is closed and made again (the system may reuse its value)
        bool dropSecond;     // the second is no longer waited on, and is set
        bool setFirst;       // the first (as it is now) is set
        uint32_t expectedResult;
        std::vector<uint32_t> expectedReady;
    };
    const Case cases[] = {
        {"a handle made again in a closed one's place is waited on", true, false, true, os::kWaitReady, {0}},
        {"a handle made again and not set is not reported", true, false, false, os::kWaitTimeout, {}},
        {"a handle left out and then set does not end the wait", false, true, false, os::kWaitTimeout, {}},
        {"a handle left out does not hide one that is set", false, true, true, os::kWaitReady, {0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(3);
        os::WorkWait wait;
        ASSERT_EQ(wait.Wait(h.Data(), 3, 0), os::kWaitTimeout);
        if (c.recreateFirst) {
            h.events[0]->Close();
            ASSERT_TRUE(h.events[0]->Create());
            h.handles[0] = h.events[0]->Handle();
        }
        std::vector<os::WaitHandle> second = h.handles;
        if (c.dropSecond) {
            h.events[1]->Set();
            second.erase(second.begin() + 1);
        }
        if (c.setFirst) h.events[0]->Set();
        const uint32_t result = wait.Wait(second.data(), static_cast<uint32_t>(second.size()), 30);
        EXPECT_EQ(result, c.expectedResult) << Describe(result);
        if (result == os::kWaitReady) {
            EXPECT_EQ(ReadyOf(wait), c.expectedReady);
        }
        // The handle left out is waited on again once it is back.
        if (c.dropSecond) {
            ASSERT_EQ(wait.Wait(h.Data(), 3, 0), os::kWaitReady);
            EXPECT_EQ(ReadyOf(wait), c.setFirst ? (std::vector<uint32_t>{0, 1}) : (std::vector<uint32_t>{1}));
        }
    }
}

// What the wait in DescriptorReuse's hook found.
struct ReuseProbe {
    os::WorkWait* wait = nullptr;
    os::Event* again = nullptr;
    bool ran = false;
    uint32_t result = 0;
};
ReuseProbe reuseProbe;

// Runs the moment a descriptor has been given back: another thread's event
// takes the freed number at once, is set, and the wait set is prepared with
// it, as the worker may do just then.
void DescriptorReuse()
{
    os::fault::OnDescriptorClosed(nullptr);
    ReuseProbe& p = reuseProbe;
    p.ran = true;
    if (!p.again->Create()) return;
    p.again->Set();
    const os::WaitHandle handle = p.again->Handle();
    p.wait->Prepare(&handle, 1);
    p.result = p.wait->Wait(&handle, 1, 30);
}

// A descriptor number given back by a close may be taken by a new event at
// once; a wait set that had the old one registered waits on the new one.
TEST(WorkWaitTest, AHandleMadeTheMomentAnotherIsClosedIsWaitedOn)
{
    os::WorkWait wait;
    os::Event first;
    os::Event again;
    ASSERT_TRUE(first.Create());
    const os::WaitHandle handle = first.Handle();
    ASSERT_EQ(wait.Wait(&handle, 1, 0), os::kWaitTimeout);  // registered, not set
    reuseProbe = ReuseProbe{&wait, &again, false, 0};
    os::fault::OnDescriptorClosed(&DescriptorReuse);
    first.Close();
    os::fault::OnDescriptorClosed(nullptr);
    if (!reuseProbe.ran) GTEST_SKIP() << "the system has no descriptors to give back";
    EXPECT_EQ(reuseProbe.result, os::kWaitReady) << Describe(reuseProbe.result);
}

// Prepare hands the set over ahead of the wait (the worker does it under its
// lock); the wait that follows on the same array only waits.
TEST(WorkWaitTest, AWaitAfterPrepareWaitsOnWhatWasPrepared)
{
    struct Case {
        const char* name;
        bool badHandle;     // the prepared array holds a handle that is no handle
        bool otherArray;    // the wait is on another array than the one prepared
        uint32_t expected;  // what the wait returns, with event 2 set
    };
    const Case cases[] = {
        {"the prepared array", false, false, os::kWaitReady},
        {"a prepared array with a bad handle fails its wait", true, false, os::kWaitFailed},
        {"another array is waited on as it is", true, true, os::kWaitReady},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(4);
        std::vector<os::WaitHandle> prepared = h.handles;
        if (c.badHandle) prepared[1] = kNoSuchHandle;
        os::WorkWait wait;
        // Where the system takes the handles only at the wait (Windows),
        // Prepare has nothing to refuse; where it registers them, a bad one
        // is refused there and its wait fails all the same.
        const bool accepted = wait.Prepare(prepared.data(), 4);
        if (!c.badHandle) {
            EXPECT_TRUE(accepted);
        }
        h.events[2]->Set();
        const os::WaitHandle* waited = c.otherArray ? h.Data() : prepared.data();
        const uint32_t result = wait.Wait(waited, 4, 20);
        EXPECT_EQ(result, c.expected) << Describe(result);
        if (result == os::kWaitReady) {
            EXPECT_EQ(ReadyOf(wait), std::vector<uint32_t>{2});
        }
        // The preparation served one wait: the next one registers afresh.
        EXPECT_EQ(wait.Wait(h.Data(), 4, 0), os::kWaitReady);
    }
}

TEST(WorkWaitTest, AWaitWithAHandleThatIsNoHandleFailsAndTheNextOneWorks)
{
    struct Case {
        const char* name;
        uint32_t count;
        uint32_t bad;
    };
    const Case cases[] = {
        {"few handles", 5, 2},
        {"many, among the first", 300, 10},
        {"many, beyond the first group", 300, 200},
    };
    os::WorkWait wait;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handles h(c.count);
        std::vector<os::WaitHandle> handles = h.handles;
        handles[c.bad] = kNoSuchHandle;
        EXPECT_EQ(wait.Wait(handles.data(), c.count, 20), os::kWaitFailed);
        h.events[c.count - 1]->Set();
        EXPECT_EQ(wait.Wait(handles.data(), c.count, 20), os::kWaitFailed);
        // Without it the same wait reports what is signalled.
        EXPECT_EQ(wait.Wait(h.Data(), h.Count(), 20), os::kWaitReady);
        EXPECT_EQ(ReadyOf(wait), std::vector<uint32_t>{c.count - 1});
    }
}

// One pass of the kept form, as the worker makes it: readied, waited on,
// collected. The ready slots in ascending order.
std::vector<uint32_t> KeptPass(os::WorkWait& wait, uint32_t timeoutMs, uint32_t* result)
{
    *result = os::kWaitFailed;
    if (!wait.PrepareKept() || !wait.Block(timeoutMs)) return {};
    *result = wait.CollectKept();
    std::vector<uint32_t> ready(wait.Ready(), wait.Ready() + (*result == os::kWaitReady ? wait.ReadyCount() : 0));
    std::sort(ready.begin(), ready.end());
    return ready;
}

TEST(WorkWaitTest, TheKeptSetReportsItsSignalledSlotsUntilTheyAreDropped)
{
    // The set is changed between passes as the worker's owners change it:
    // slots kept, dropped, kept again on another handle, a handle that is no
    // handle, and events closed and made again (their numbers come back).
    Handles h(300);
    os::WorkWait wait;
    for (uint32_t i = 0; i < h.Count(); ++i) EXPECT_TRUE(wait.Keep(i, h.handles[i])) << i;
    uint32_t result = 0;
    EXPECT_TRUE(KeptPass(wait, 0, &result).empty());
    EXPECT_EQ(result, os::kWaitTimeout);

    h.events[0]->Set();
    h.events[150]->Set();
    h.events[299]->Set();
    EXPECT_EQ(KeptPass(wait, kMustEndMs, &result), (std::vector<uint32_t>{0, 150, 299}));
    // Still signalled and still kept: reported again.
    EXPECT_EQ(KeptPass(wait, 0, &result), (std::vector<uint32_t>{0, 150, 299}));
    // Dropped: never reported, however signalled its handle.
    wait.Drop(150);
    h.events[0]->Reset();
    EXPECT_EQ(KeptPass(wait, 0, &result), std::vector<uint32_t>{299});
    // Kept on another handle: reported for that one.
    h.events[299]->Reset();
    EXPECT_TRUE(wait.Keep(299, h.handles[150]));
    EXPECT_EQ(KeptPass(wait, 0, &result), std::vector<uint32_t>{299});
    // Two slots on one handle: both.
    EXPECT_TRUE(wait.Keep(7, h.handles[150]));
    EXPECT_EQ(KeptPass(wait, 0, &result), (std::vector<uint32_t>{7, 299}));
    wait.Drop(7);
    wait.Drop(299);

    // A handle that is no handle fails every pass until it is dropped.
    EXPECT_FALSE(wait.Keep(300, kNoSuchHandle));
    h.events[3]->Set();
    EXPECT_TRUE(KeptPass(wait, 0, &result).empty());
    EXPECT_EQ(result, os::kWaitFailed);
    wait.Drop(300);
    EXPECT_EQ(KeptPass(wait, 0, &result), std::vector<uint32_t>{3});

    // Events closed and made again under the same slots: the new ones count.
    for (uint32_t i = 0; i < 10; ++i) wait.Drop(i);
    for (uint32_t i = 0; i < 10; ++i) {
        h.events[i] = std::make_unique<os::Event>();
        ASSERT_TRUE(h.events[i]->Create());
        EXPECT_TRUE(wait.Keep(i, h.events[i]->Handle()));
    }
    EXPECT_TRUE(KeptPass(wait, 0, &result).empty());
    h.events[4]->Set();
    EXPECT_EQ(KeptPass(wait, kMustEndMs, &result), std::vector<uint32_t>{4});
}

// Runs `body` on a fresh thread that owns a message queue, and joins it.
template <typename Fn>
void OnThreadWithQueue(Fn body)
{
    std::thread thread([&] {
        os::CreateThreadMessageQueue();
        body();
        os::DestroyThreadMessageQueue();
    });
    thread.join();
}

TEST(WaitForWorkTest, PostedMessageReportsTheCount)
{
    struct Case {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> signalled;
        bool post;
        uint32_t expected;  // the count itself means "a message"
    };
    const Case cases[] = {
        {"message, no handles", 0, {}, true, 0},
        {"message, one quiet handle", 1, {}, true, 1},
        {"message, three quiet handles", 3, {}, true, 3},
        {"a signalled handle comes before a message", 3, {1}, true, 1},
        {"queue without messages", 2, {}, false, os::kWaitTimeout},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnThreadWithQueue([&] {
            SCOPED_TRACE(c.name);  // traces belong to the thread that sets them
            Handles h(c.count);
            for (uint32_t i : c.signalled) h.events[i]->Set();
            if (c.post) {
                ASSERT_TRUE(os::PostThreadMsg(os::CurrentThreadId(), os::kCallMessage, 7, -7));
            }

            const uint32_t result = os::WaitForWork(h.Data(), h.Count(), 0);
            EXPECT_EQ(result, c.expected) << "got " << Describe(result);

            // The wait leaves the message where it is.
            os::ThreadMessage msg{};
            EXPECT_EQ(os::PeekThreadMsg(&msg), c.post);
            // Drained and with every handle quiet, the wait times out.
            for (auto& e : h.events) e->Reset();
            EXPECT_EQ(os::WaitForWork(h.Data(), h.Count(), 0), os::kWaitTimeout);
        });
    }
}

TEST(WaitForWorkTest, EndsWhenAnotherThreadPostsAMessage)
{
    std::atomic<uint32_t> workerId{0};
    Gate queueReady;
    uint32_t result = 0;
    os::ThreadMessage msg{};
    bool peeked = false;
    std::thread worker([&] {
        os::CreateThreadMessageQueue();
        Handles wake(1);
        workerId = os::CurrentThreadId();
        queueReady.Open();
        result = os::WaitForWork(wake.Data(), wake.Count(), kMustEndMs);
        peeked = os::PeekThreadMsg(&msg);
        os::DestroyThreadMessageQueue();
    });
    ASSERT_TRUE(queueReady.Wait());
    const bool posted = os::PostThreadMsg(workerId, os::kCallMessage, 0x1234, 0x5678);
    worker.join();

    ASSERT_TRUE(posted);
    EXPECT_EQ(result, 1u) << "got " << Describe(result);
    ASSERT_TRUE(peeked);
    EXPECT_EQ(msg.message, os::kCallMessage);
    EXPECT_EQ(msg.wParam, 0x1234u);
    EXPECT_EQ(msg.lParam, 0x5678);
}

TEST(WorkWaitTest, AKeptWaitWhoseCollectionFailedReportsItsHandlesOnTheNextPass)
{
    // The first collection fails after the wait returned (memory ran out
    // while its reports were taken, where the system's wait needs that):
    // what was signalled then is reported by the next pass, not lost.
    Handles h(3);
    os::WorkWait wait;
    for (uint32_t i = 0; i < h.Count(); ++i) ASSERT_TRUE(wait.Keep(i, h.handles[i])) << i;
    h.events[0]->Set();
    h.events[2]->Set();
    uint32_t result = 0;
    os::fault::FailWaitCollections(1);
    (void)KeptPass(wait, kMustEndMs, &result);
    os::fault::FailWaitCollections(0);
    EXPECT_EQ(KeptPass(wait, kMustEndMs, &result), (std::vector<uint32_t>{0, 2}));
    // And the set goes on as before.
    h.events[0]->Reset();
    h.events[1]->Set();
    EXPECT_EQ(KeptPass(wait, kMustEndMs, &result), (std::vector<uint32_t>{1, 2}));
}

TEST(WorkWaitTest, AMessageEndsAWaitOnManyHandles)
{
    struct Case {
        const char* name;
        uint32_t count;
        std::vector<uint32_t> signalled;
        bool post;
    };
    const Case cases[] = {
        {"message, 300 quiet handles", 300, {}, true},
        {"message and a handle beyond the first group", 300, {150}, true},
        {"message and a handle among few", 3, {1}, true},
        {"300 quiet handles, no message", 300, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OnThreadWithQueue([&] {
            SCOPED_TRACE(c.name);
            Handles h(c.count);
            os::WorkWait wait;
            for (uint32_t i : c.signalled) h.events[i]->Set();
            if (c.post) {
                ASSERT_TRUE(os::PostThreadMsg(os::CurrentThreadId(), os::kCallMessage, 1, 2));
            }
            // A handle and a message together show over at most two waits.
            std::vector<uint32_t> ready;
            bool message = false;
            for (int i = 0; i < 2; ++i) {
                const uint32_t result = wait.Wait(h.Data(), h.Count(), 10);
                if (result == os::kWaitTimeout) break;
                ASSERT_EQ(result, os::kWaitReady) << Describe(result);
                message = message || wait.MessageWaiting();
                if (ready.empty()) ready = ReadyOf(wait);
                if (message) break;
                // Served, as the worker serves them: the message is next.
                for (auto& e : h.events) e->Reset();
            }
            EXPECT_EQ(message, c.post);
            EXPECT_EQ(ready, c.signalled);
            os::ThreadMessage msg{};
            EXPECT_EQ(os::PeekThreadMsg(&msg), c.post);
        });
    }
}

TEST(ThreadMessageTest, MessagesComeOutInPostOrderWithTheirParameters)
{
    struct Posted {
        uint32_t message;
        uintptr_t wParam;
        intptr_t lParam;
    };
    const Posted posted[] = {
        {os::kCallMessage, 1, 1},
        {os::kCallMessage + 1, 0, -1},
        {os::kCallMessage, UINTPTR_MAX, INTPTR_MIN},
        {os::kCallMessage + 7, 42, INTPTR_MAX},
        {os::kCallMessage, 3, 0},
    };
    std::atomic<uint32_t> receiverId{0};
    Gate queueReady;
    Gate allPosted;
    std::vector<os::ThreadMessage> received;
    bool moreAfterwards = true;
    std::thread receiver([&] {
        os::CreateThreadMessageQueue();
        receiverId = os::CurrentThreadId();
        queueReady.Open();
        if (allPosted.Wait()) {
            os::ThreadMessage msg{};
            while (received.size() < 10 && os::PeekThreadMsg(&msg)) received.push_back(msg);
            moreAfterwards = os::PeekThreadMsg(&msg);
        }
        os::DestroyThreadMessageQueue();
    });
    ASSERT_TRUE(queueReady.Wait());
    for (const Posted& p : posted) {
        EXPECT_TRUE(os::PostThreadMsg(receiverId, p.message, p.wParam, p.lParam));
    }
    allPosted.Open();
    receiver.join();

    ASSERT_EQ(received.size(), std::size(posted));
    for (size_t i = 0; i < received.size(); ++i) {
        SCOPED_TRACE("message " + std::to_string(i));
        EXPECT_EQ(received[i].window, nullptr);
        EXPECT_EQ(received[i].message, posted[i].message);
        EXPECT_EQ(received[i].wParam, posted[i].wParam);
        EXPECT_EQ(received[i].lParam, posted[i].lParam);
    }
    EXPECT_FALSE(moreAfterwards);
}

TEST(ThreadMessageTest, PostingNeedsTheReceiversQueue)
{
    std::atomic<uint32_t> threadId{0};
    Gate idKnown;
    Gate firstPostDone;
    Gate queueCreated;
    Gate secondPostDone;
    bool gotMessage = false;
    std::thread receiver([&] {
        threadId = os::CurrentThreadId();
        idKnown.Open();
        // Nothing that could give this thread a queue happens before the
        // first post.
        if (!firstPostDone.Wait()) return;
        os::CreateThreadMessageQueue();
        queueCreated.Open();
        if (secondPostDone.Wait()) {
            os::ThreadMessage msg{};
            gotMessage = os::PeekThreadMsg(&msg) && msg.wParam == 2;
        }
        os::DestroyThreadMessageQueue();
    });
    ASSERT_TRUE(idKnown.Wait());
    EXPECT_FALSE(os::PostThreadMsg(threadId, os::kCallMessage, 1, 0));
    firstPostDone.Open();
    ASSERT_TRUE(queueCreated.Wait());
    EXPECT_TRUE(os::PostThreadMsg(threadId, os::kCallMessage, 2, 0));
    secondPostDone.Open();
    receiver.join();
    EXPECT_TRUE(gotMessage);
}

TEST(ThreadMessageTest, PostingToAThreadThatHasEndedFails)
{
    std::atomic<uint32_t> threadId{0};
    std::thread ended([&] {
        os::CreateThreadMessageQueue();  // and never destroyed by hand
        threadId = os::CurrentThreadId();
    });
    ended.join();
    EXPECT_FALSE(os::PostThreadMsg(threadId, os::kCallMessage, 1, 0));
}

TEST(ThreadMessageTest, PeekOnAnEmptyQueueFindsNothing)
{
    bool found = true;
    OnThreadWithQueue([&] {
        os::ThreadMessage msg{};
        found = os::PeekThreadMsg(&msg);
    });
    EXPECT_FALSE(found);
}

}  // namespace
