// Manual-reset events and the application side's wait on one of them.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_wait.h"

namespace {

// Long enough for any loaded machine; only reached when something is broken.
constexpr uint32_t kMustEndMs = 5000;

// Each row replays its operations on a fresh event, then checks that polling the event, waiting on
// its handle and waiting on a one-handle array all agree. The signal is a flag and not a count:
// set, set, reset ends unset.
TEST(EventTest, SetAndResetAreSeenByEveryKindOfWait)
{
    enum Op { kSet, kReset };
    struct Case {
        const char* name;
        std::vector<Op> ops;
        bool set;
    };
    const Case cases[] = {
        {"new event is not set", {}, false},
        {"set", {kSet}, true},
        {"set twice", {kSet, kSet}, true},
        {"reset without set", {kReset}, false},
        {"set then reset", {kSet, kReset}, false},
        {"set twice, reset once", {kSet, kSet, kReset}, false},
        {"set, reset, set", {kSet, kReset, kSet}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::Event event;
        ASSERT_TRUE(event.Create());
        ASSERT_TRUE(event.IsValid());
        for (Op op : c.ops) {
            if (op == kSet) {
                event.Set();
            } else {
                event.Reset();
            }
        }
        // The handle is read once, after the operations, and serves all three rounds. In the array
        // wait a signalled handle gives its index, here 0, so a set event yields 0 and an unset
        // one the time-out value.
        const os::WaitHandle handle = event.Handle();
        // Manual reset: no wait consumes the signal, so every round sees the same.
        for (int round = 0; round < 3; ++round) {
            SCOPED_TRACE("round " + std::to_string(round));
            EXPECT_EQ(event.IsSet(), c.set);
            EXPECT_EQ(os::WaitForEvent(handle, 0), c.set);
            EXPECT_EQ(os::WaitForWork(&handle, 1, 0), c.set ? 0u : os::kWaitTimeout);
        }
    }
}

// Two events live at the same time must have different handles, and changing one must leave the
// other's state alone.
TEST(EventTest, EventsAreIndependent)
{
    os::Event a;
    os::Event b;
    ASSERT_TRUE(a.Create());
    ASSERT_TRUE(b.Create());
    EXPECT_NE(a.Handle(), b.Handle());

    a.Set();
    EXPECT_TRUE(a.IsSet());
    EXPECT_FALSE(b.IsSet());

    b.Set();
    // Reset while both are set, so a reset that reached the wrong event would show in either check
    // below.
    a.Reset();
    EXPECT_FALSE(a.IsSet());
    EXPECT_TRUE(b.IsSet());
}

// Create on an event that is already valid and set must not carry the old signal over.
TEST(EventTest, CreateAgainGivesAFreshUnsetEvent)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    event.Set();
    ASSERT_TRUE(event.Create());
    EXPECT_TRUE(event.IsValid());
    EXPECT_FALSE(event.IsSet());
}

TEST(EventTest, ClosedAndFailedEventsDoNothing)
{
    os::Event never;  // never created
    os::Event closed;
    ASSERT_TRUE(closed.Create());
    // Set before closing, so that a signal surviving the close would be caught by the checks in
    // the loop.
    closed.Set();
    closed.Close();

    // Both events must behave alike: handle 0, set and reset without effect, and a close that may
    // be repeated. For `closed` the loop makes the second close.
    for (os::Event* event : {&never, &closed}) {
        SCOPED_TRACE(event == &never ? "never created" : "closed");
        EXPECT_FALSE(event->IsValid());
        EXPECT_EQ(event->Handle(), 0u);
        event->Set();
        EXPECT_FALSE(event->IsSet());
        event->Reset();
        event->Close();
        EXPECT_FALSE(os::WaitForEvent(event->Handle(), 0));
    }
}

TEST(WaitForEventTest, TimesOutWhenNotSet)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    // Zero only looks at the event, while 30 ms really blocks; both must end in false.
    for (uint32_t timeout : {0u, 30u}) {
        SCOPED_TRACE("time-out " + std::to_string(timeout) + " ms");
        EXPECT_FALSE(os::WaitForEvent(event.Handle(), timeout));
    }
}

TEST(WaitForEventTest, EndsWhenAnotherThreadSetsTheEvent)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    std::thread setter([&] {
        os::SleepMs(50);
        event.Set();
    });
    // The result is kept and checked after the join, because the setter uses `event` by reference
    // and must finish before it is destroyed. Should the set come before the wait begins, the wait
    // still succeeds, since the event stays signalled.
    const bool signalled = os::WaitForEvent(event.Handle(), kMustEndMs);
    setter.join();
    EXPECT_TRUE(signalled);
    EXPECT_TRUE(event.IsSet());
}

// The result is the position of the signalled event, 0 or 1, and the lower position wins when both
// are set.
TEST(WaitForEitherTest, ReportsTheFirstSignalledEvent)
{
    struct Case {
        const char* name;
        bool first;
        bool second;
        uint32_t result;
    };
    const Case cases[] = {
        {"neither", false, false, os::kWaitTimeout},
        {"the first", true, false, 0},
        {"the second", false, true, 1},
        {"both: the first", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::Event first, second;
        ASSERT_TRUE(first.Create());
        ASSERT_TRUE(second.Create());
        if (c.first) first.Set();
        if (c.second) second.Set();
        // Both time-outs run on the same pair of events, so a wait that consumed the signal would
        // make the second pass time out.
        for (uint32_t timeout : {0u, 30u}) {
            SCOPED_TRACE("time-out " + std::to_string(timeout) + " ms");
            EXPECT_EQ(os::WaitForEither(first.Handle(), second.Handle(), timeout), c.result);
        }
    }
}

TEST(WaitForEitherTest, FailsWithoutBothEvents)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    // The one real event is signalled, so a wait that merely skipped the missing handle would
    // return 0 or 1 instead of failing.
    event.Set();
    EXPECT_EQ(os::WaitForEither(0, event.Handle(), 0), os::kWaitFailed);
    EXPECT_EQ(os::WaitForEither(event.Handle(), 0, 0), os::kWaitFailed);
    EXPECT_EQ(os::WaitForEither(0, 0, 0), os::kWaitFailed);
}

TEST(WaitForEitherTest, EndsWhenAnotherThreadSetsEitherEvent)
{
    // Each position gets its turn, so a wait that watched only one of its two events would hang in
    // one of the rounds.
    for (const uint32_t which : {0u, 1u}) {
        SCOPED_TRACE("event " + std::to_string(which));
        os::Event events[2];
        ASSERT_TRUE(events[0].Create());
        ASSERT_TRUE(events[1].Create());
        std::thread setter([&] {
            os::SleepMs(50);
            events[which].Set();
        });
        // Without limit: only the other thread's signal ends it.
        const uint32_t result = os::WaitForEither(events[0].Handle(), events[1].Handle(), 0xFFFFFFFFu);
        // The thread refers to `events` and `which`, both of which end with this round, so it must
        // be joined here.
        setter.join();
        EXPECT_EQ(result, which);
    }
}

TEST(WaitForEventAloneTest, ReportsTheEventOrPausesForTheTimeOut)
{
    os::Event set, unset;
    ASSERT_TRUE(set.Create());
    ASSERT_TRUE(unset.Create());
    set.Set();
    // The rows copy handle values and do not own them; `set` and `unset` have to stay open until
    // the loop is done.
    struct Case {
        const char* name;
        os::WaitHandle event;
        uint32_t timeoutMs;
        bool result;
        uint32_t leastMs;  // the wait lasts at least this long
    };
    const Case cases[] = {
        {"signalled", set.Handle(), 1000, true, 0},
        {"not signalled", unset.Handle(), 60, false, 60},
        {"no event: a pause", 0, 60, false, 60},
        {"no event, no time", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only a lower bound on the elapsed time is checked, so a slow machine cannot fail the
        // test. With 10 ms of tolerance, a 60 ms row passes from 50 ms measured; rows with 0 pass
        // at once.
        const uint32_t start = os::NowMs();
        EXPECT_EQ(os::WaitForEventAlone(c.event, c.timeoutMs), c.result);
        // The wait's timer and the clock may tick in different steps.
        EXPECT_GE(os::NowMs() - start + 10, c.leastMs);
    }
}

TEST(WaitForEventAloneTest, EndsWhenAnotherThreadSetsTheEvent)
{
    os::Event event;
    ASSERT_TRUE(event.Create());
    std::thread setter([&] {
        os::SleepMs(50);
        event.Set();
    });
    // There is no time limit here, so the setter's signal is what ends the wait.
    const bool signalled = os::WaitForEventAlone(event.Handle(), 0xFFFFFFFFu);
    setter.join();
    EXPECT_TRUE(signalled);
}

class EventFaultTest : public ::testing::Test {
protected:
    // Runs after a failed test as well, so failures requested but not used up cannot leak into the
    // tests that follow.
    void TearDown() override { os::fault::FailEventCreates(0); }
};

TEST_F(EventFaultTest, CreateFailsExactlyTheRequestedNumberOfTimes)
{
    for (int failures : {0, 1, 3}) {
        SCOPED_TRACE(std::to_string(failures) + " failures requested");
        os::fault::FailEventCreates(failures);
        os::Event event;
        // All attempts use the same object. With 3 requested, attempts 0 to 2 fail and the fourth
        // create succeeds, which also shows that a failed create leaves the event usable for
        // another try.
        for (int i = 0; i < failures; ++i) {
            EXPECT_FALSE(event.Create()) << "attempt " << i;
            EXPECT_FALSE(event.IsValid());
            event.Set();  // ignored on a failed event
            EXPECT_FALSE(event.IsSet());
        }
        EXPECT_TRUE(event.Create());
        EXPECT_TRUE(event.IsValid());
        // The hook is used up: creations work from here on.
        os::Event next;
        EXPECT_TRUE(next.Create());
    }
}

}  // namespace
