// The worker thread: start-up, signals, thread messages, noted events,
// timers and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_dispatcher.h"
#include "common/soak.h"
#include "common/recorder.h"
#include "framework/lasyncevent.h"
#include "framework/lasyncsignal.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_wait.h"

namespace {

class CountingHost : public LDispatcherHost {
public:
    void OnDispatcherStopped() override { ++stopped; }
    void OnEventsPending() override { ++eventsPending; }
    std::atomic<int> stopped{0};
    std::atomic<int> eventsPending{0};
};

class DispatcherTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        dispatcher = std::make_unique<LThreadDispatcher>(&host);
        ASSERT_TRUE(dispatcher->IsRunning());
        ASSERT_TRUE(wakeable.Create());
    }
    void TearDown() override { os::fault::FailThreadStarts(0), os::fault::FailEventCreates(0); }

    CountingHost host;
    std::unique_ptr<LThreadDispatcher> dispatcher;
    os::Event wakeable;
};

TEST(DispatcherStart, ConstructionReturnsOnlyOnceTheWorkerHasPublishedItsId)
{
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE(round);
        CountingHost host;
        LThreadDispatcher dispatcher(&host);
        EXPECT_TRUE(dispatcher.IsRunning());
        EXPECT_NE(dispatcher.ThreadId(), 0u);
        EXPECT_NE(dispatcher.ThreadId(), os::CurrentThreadId());
    }
}

TEST(DispatcherStart, FailureToCreateTheWakeEventOrThreadIsReportedNotWaitedFor)
{
    struct Case {
        const char* name;
        void (*inject)(int);
    } cases[] = {
        {"wake event", os::fault::FailEventCreates},
        {"worker thread", os::fault::FailThreadStarts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.inject(1);
        CountingHost host;
        {
            LThreadDispatcher dispatcher(&host);
            EXPECT_FALSE(dispatcher.IsRunning());
            EXPECT_EQ(dispatcher.ThreadId(), 0u);
        }
        EXPECT_EQ(host.stopped.load(), 1);
        c.inject(0);
    }
}

TEST(DispatcherStop, DestructionEndsAnIdleWorkerAndTellsTheHost)
{
    CountingHost host;
    auto dispatcher = std::make_unique<LThreadDispatcher>(&host);
    Settle();  // the worker is now in its long idle wait
    dispatcher.reset();
    EXPECT_EQ(host.stopped.load(), 1);
}

TEST_F(DispatcherTest, HandlersRunOnTheWorkerWithTheLockHeld)
{
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal signal(&parent, dispatcher.get());
    std::atomic<bool> probeEntered{false};
    std::atomic<bool> enteredDuringHandler{true};
    std::atomic<bool> handled{false};
    std::thread probe;
    parent.onMessage = [&](const LMessage& m) {
        if (!m.Is(kLAsyncSignal_X)) return;
        // Another thread cannot take the lock while the worker runs a handler.
        probe = std::thread([&] {
            dispatcher->Enter();
            probeEntered = true;
            dispatcher->Leave();
        });
        Settle();
        enteredDuringHandler = probeEntered.load();
        handled = true;
    };
    dispatcher->Enter();
    signal.Arm(wakeable.Handle());
    dispatcher->Leave();
    wakeable.Set();
    ASSERT_TRUE(WaitUntil([&] { return handled.load(); }));
    EXPECT_TRUE(WaitUntil([&] { return probeEntered.load(); }));
    probe.join();
    EXPECT_FALSE(enteredDuringHandler.load());
    EXPECT_EQ(parent.Snapshot()[0].threadId, dispatcher->ThreadId());
}

TEST_F(DispatcherTest, ASignalFiresOncePerArming)
{
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal signal(&parent, dispatcher.get());
    wakeable.Set();  // manual reset: stays signalled throughout
    for (int arming = 1; arming <= 3; ++arming) {
        SCOPED_TRACE(arming);
        dispatcher->Enter();
        signal.Arm(wakeable.Handle());
        signal.Arm(wakeable.Handle());  // a second arming before it fires changes nothing
        EXPECT_EQ(dispatcher->SignalQueue().Head(), static_cast<LLink*>(&signal));
        EXPECT_EQ(LQueue::After(&signal), nullptr);
        dispatcher->Leave();
        ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncSignal_X) == static_cast<size_t>(arming); }));
        Settle();
        EXPECT_EQ(parent.Count(kLAsyncSignal_X), static_cast<size_t>(arming));
        EXPECT_FALSE(signal.IsArmed());
    }
}

TEST_F(DispatcherTest, TwoSignalsOnOneHandleFireInArmingOrder)
{
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal first(&parent, dispatcher.get());
    LAsyncSignal second(&parent, dispatcher.get());
    dispatcher->Enter();
    second.Arm(wakeable.Handle());
    first.Arm(wakeable.Handle());
    dispatcher->Leave();
    wakeable.Set();
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncSignal_X) == 2; }));
    auto got = parent.Snapshot();
    EXPECT_EQ(got[0].sender, &second);
    EXPECT_EQ(got[1].sender, &first);
}

TEST_F(DispatcherTest, ADisarmedSignalNeverFires)
{
    struct Case {
        const char* name;
        bool setBeforeDisarm;  // the worker's wait may already have seen the handle
    } cases[] = {{"disarmed before the handle is signalled", false}, {"disarmed after the handle is signalled", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        wakeable.Reset();
        RecordingHandler parent(nullptr, {kLAsyncSignal_X});
        LAsyncSignal signal(&parent, dispatcher.get());
        dispatcher->Enter();
        signal.Arm(wakeable.Handle());
        dispatcher->Leave();
        Settle();  // the worker now waits on the handle
        dispatcher->Enter();
        if (c.setBeforeDisarm) {
            wakeable.Set();
            Settle();  // the wait has ended; the worker waits for the lock
        }
        signal.Disarm();
        dispatcher->Leave();
        wakeable.Set();
        Settle();
        EXPECT_EQ(parent.Count(kLAsyncSignal_X), 0u);
    }
}

TEST_F(DispatcherTest, ASignalDestroyedWhileArmedLeavesTheWaitSet)
{
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    {
        LAsyncSignal signal(&parent, dispatcher.get());
        dispatcher->Enter();
        signal.Arm(wakeable.Handle());
        dispatcher->Leave();
    }
    dispatcher->Enter();
    EXPECT_TRUE(dispatcher->SignalQueue().IsEmpty());
    dispatcher->Leave();
    wakeable.Set();
    Settle();
    EXPECT_EQ(parent.Count(kLAsyncSignal_X), 0u);
    EXPECT_EQ(parent.Count(kLHandler_Destructing), 1u);
}

// Far more signals than one system wait takes, each on an event of its own.
constexpr uint32_t kManySignals = 300;

struct ManySignals {
    explicit ManySignals(LDispatcher* dispatcher, uint32_t count = kManySignals)
    {
        for (uint32_t i = 0; i < count; ++i) {
            events.push_back(std::make_unique<os::Event>());
            EXPECT_TRUE(events.back()->Create()) << "event " << i;
            signals.push_back(std::make_unique<LAsyncSignal>(&parent, dispatcher));
        }
    }
    void ArmAll(LDispatcher* dispatcher)
    {
        LDispatcherLock lock(dispatcher);
        for (size_t i = 0; i < signals.size(); ++i) signals[i]->Arm(events[i]->Handle());
    }
    // The indices of the signals that fired so far, in firing order.
    std::vector<uint32_t> Fired() const
    {
        std::vector<uint32_t> fired;
        for (const Received& r : parent.Snapshot()) {
            if (r.name != kLAsyncSignal_X) continue;
            for (uint32_t i = 0; i < signals.size(); ++i) {
                if (r.sender == signals[i].get()) fired.push_back(i);
            }
        }
        return fired;
    }

    RecordingHandler parent{nullptr, {kLAsyncSignal_X}};
    std::vector<std::unique_ptr<os::Event>> events;
    std::vector<std::unique_ptr<LAsyncSignal>> signals;
};

size_t ArmedCount(LDispatcher* dispatcher)
{
    LDispatcherLock lock(dispatcher);
    size_t n = 0;
    for (LLink* link = dispatcher->SignalQueue().Head(); link != nullptr; link = LQueue::After(link)) ++n;
    return n;
}

TEST_F(DispatcherTest, EachOfManyArmedSignalsFiresWhenItsHandleIsSet)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> set;
    };
    const Case cases[] = {
        {"the first", {0}},
        {"the last", {kManySignals - 1}},
        {"the first beyond one system wait", {63}},
        {"three far apart", {0, 150, kManySignals - 1}},
        {"one from each group of a hundred", {10, 110, 210}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManySignals many(dispatcher.get());
        many.ArmAll(dispatcher.get());
        for (uint32_t i : c.set) many.events[i]->Set();
        ASSERT_TRUE(WaitUntil([&] { return many.Fired().size() >= c.set.size(); }));
        Settle();
        EXPECT_EQ(many.Fired(), c.set);
        // The others stay armed and fire later too.
        EXPECT_EQ(ArmedCount(dispatcher.get()), kManySignals - c.set.size());
        many.events[c.set.size()]->Set();
        EXPECT_TRUE(WaitUntil([&] { return many.Fired().size() == c.set.size() + 1; }));
    }
}

TEST_F(DispatcherTest, SignalsReadyTogetherFireInOnePassInTheOrderTheyWereArmed)
{
    ManySignals many(dispatcher.get());
    // Signalled before they are armed: the first wait that takes them in
    // finds every one ready.
    for (auto& e : many.events) e->Set();
    many.ArmAll(dispatcher.get());
    // The worker holds the lock for a whole pass, so whoever takes the lock
    // in between sees none or all of them fired.
    std::vector<size_t> seen;
    ASSERT_TRUE(WaitUntil(
        [&] {
            LDispatcherLock lock(dispatcher.get());
            seen.push_back(many.Fired().size());
            return seen.back() == kManySignals;
        },
        5000, 0));
    for (size_t n : seen) EXPECT_TRUE(n == 0 || n == kManySignals) << n << " fired when the lock was free";
    const std::vector<uint32_t> fired = many.Fired();
    for (uint32_t i = 0; i < fired.size(); ++i) ASSERT_EQ(fired[i], i);
    EXPECT_EQ(ArmedCount(dispatcher.get()), 0u);
}

TEST_F(DispatcherTest, ASignalDisarmedByOneFiredInTheSamePassDoesNotFire)
{
    ManySignals many(dispatcher.get());
    // The first signal's parent disarms the last one and destroys the one
    // before it, whose handles are ready in the same pass.
    many.parent.onMessage = [&](const LMessage& message) {
        if (message.sender != many.signals[0].get()) return;
        many.signals[kManySignals - 1]->Disarm();
        many.signals[kManySignals - 2].reset();
    };
    many.events[0]->Set();
    many.events[kManySignals - 2]->Set();
    many.events[kManySignals - 1]->Set();
    many.ArmAll(dispatcher.get());
    // Counted by name: the signals' list changes on the worker meanwhile.
    ASSERT_TRUE(WaitUntil([&] { return many.parent.Count(kLAsyncSignal_X) >= 1; }));
    Settle();
    EXPECT_EQ(many.parent.Count(kLAsyncSignal_X), 1u);
    EXPECT_EQ(ArmedCount(dispatcher.get()), kManySignals - 3);
}

TEST_F(DispatcherTest, ASignalArmedAgainOnAnotherHandleInThePassItWasReadyWaitsForThatHandle)
{
    ManySignals many(dispatcher.get());
    os::Event quiet;
    ASSERT_TRUE(quiet.Create());
    // The first signal's parent arms the last one again, on a handle nobody
    // has signalled, in the pass where the last one's old handle is ready.
    many.parent.onMessage = [&](const LMessage& message) {
        if (message.sender != many.signals[0].get()) return;
        LDispatcherLock lock(dispatcher.get());
        many.signals[kManySignals - 1]->Arm(quiet.Handle());
    };
    many.events[0]->Set();
    many.events[kManySignals - 1]->Set();
    many.ArmAll(dispatcher.get());
    ASSERT_TRUE(WaitUntil([&] { return many.parent.Count(kLAsyncSignal_X) >= 1; }));
    Settle();
    EXPECT_EQ(many.Fired(), (std::vector<uint32_t>{0})) << "fired for a handle it no longer waits on";
    quiet.Set();
    ASSERT_TRUE(WaitUntil([&] { return many.Fired().size() == 2; }));
    EXPECT_EQ(many.Fired(), (std::vector<uint32_t>{0, kManySignals - 1}));
}

TEST_F(DispatcherTest, AWaitThatFailsKeepsEverySignalArmedAndBacksOff)
{
    // A handle that is no handle makes every wait on the set fail: on Linux a
    // descriptor far beyond any open one (polled for input), on Windows a
    // handle value the process was never given.
    const os::WaitHandle stale = (uint64_t{1} << 32) | 0x00FFFFF0u;
    RecordingHandler staleParent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal staleSignal(&staleParent, dispatcher.get());
    ManySignals many(dispatcher.get(), 100);
    many.ArmAll(dispatcher.get());
    {
        LDispatcherLock lock(dispatcher.get());
        staleSignal.Arm(stale);
    }
    // The waits keep failing: nothing is dropped, and the worker does not spin.
    const auto shares = soak::CpuShares<1>({soak::ThreadIds()}, std::chrono::milliseconds(500));
    EXPECT_LT(shares[0], 0.3) << "the worker spins on a wait that keeps failing";
    EXPECT_EQ(ArmedCount(dispatcher.get()), 101u);
    EXPECT_TRUE(many.Fired().empty());
    // Once the bad handle is gone, the signals kept armed fire as before.
    {
        LDispatcherLock lock(dispatcher.get());
        staleSignal.Disarm();
    }
    many.events[5]->Set();
    many.events[99]->Set();
    ASSERT_TRUE(WaitUntil([&] { return many.Fired().size() == 2; }));
    EXPECT_EQ(many.Fired(), (std::vector<uint32_t>{5, 99}));
    EXPECT_EQ(staleParent.Count(kLAsyncSignal_X), 0u);
}

TEST_F(DispatcherTest, AnEndArrivingWhileAWaitThatFailsBacksOffIsServedAtOnce)
{
    const os::WaitHandle stale = (uint64_t{1} << 32) | 0x00FFFFF0u;
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal staleSignal(&parent, dispatcher.get());
    LAsyncSignal ended(&parent, dispatcher.get());
    {
        LDispatcherLock lock(dispatcher.get());
        staleSignal.Arm(stale);
    }
    // By now the worker backs off for its longest pause on every pass.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    os::EndNode node;
    node.owner = &ended;
    // Each end is queued as soon as the one before it was served, just as
    // the worker begins another pause: unless the end wakes the pause,
    // twenty of them take twenty pauses.
    const auto start = std::chrono::steady_clock::now();
    for (uint32_t n = 1; n <= 20; ++n) {
        dispatcher->Ends()->Finish(&node, [] {});
        ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncSignal_X) == n; })) << "end " << n;
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 1000)
        << "ends waited for the back-off's pause to run out";
    LDispatcherLock lock(dispatcher.get());
    staleSignal.Disarm();
}

TEST_F(DispatcherTest, APostedCallDeliversTheSignalMessageOnTheWorker)
{
    RecordingHandler parent(nullptr, {kLAsyncSignal_X});
    LAsyncSignal signal(&parent, dispatcher.get());
    ASSERT_TRUE(signal.Post());
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncSignal_X) == 1; }));
    EXPECT_EQ(parent.Snapshot()[0].threadId, dispatcher->ThreadId());
    EXPECT_FALSE(signal.IsArmed());
}

TEST_F(DispatcherTest, ACallMessageWhoseFunctionIsGoneIsFreedNotCalled)
{
    struct Case {
        const char* name;
        bool throughSignal;  // the signal dies with its message still queued
    } cases[] = {{"orphaned record posted directly", false}, {"signal destroyed after posting", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordingHandler parent(nullptr, {kLAsyncSignal_X});
        dispatcher->Enter();  // the worker cannot take the message until we leave
        if (c.throughSignal) {
            auto* signal = new LAsyncSignal(&parent, dispatcher.get());
            ASSERT_TRUE(signal->Post());
            // The record's address stays private to the signal; the leak
            // checker of the sanitizer build sees whether the worker freed it.
            delete signal;
        } else {
            // Freed by the worker; the leak checker of the sanitizer build sees it.
            auto* call = new LThreadCall();
            call->pending = true;
            ASSERT_TRUE(
                os::PostThreadMsg(dispatcher->ThreadId(), os::kCallMessage, reinterpret_cast<uintptr_t>(call), 0));
        }
        dispatcher->Leave();
        Settle();
        EXPECT_EQ(parent.Count(kLAsyncSignal_X), 0u);
    }
}

TEST_F(DispatcherTest, NotesAreDeliveredInNoteOrderAndPromptly)
{
    RecordingHandler parent(nullptr, {kLAsyncEvent_Note});
    LAsyncEvent a(&parent, dispatcher.get()), b(&parent, dispatcher.get()), c(&parent, dispatcher.get());
    dispatcher->Enter();
    b.Note();
    a.Note();
    b.Note();  // already pending: not queued twice
    c.Note();
    dispatcher->Leave();
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncEvent_Note) == 3; }));
    Settle();
    auto got = parent.Snapshot();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].sender, &b);
    EXPECT_EQ(got[1].sender, &a);
    EXPECT_EQ(got[2].sender, &c);
    for (const auto& r : got) EXPECT_EQ(r.threadId, dispatcher->ThreadId());
    EXPECT_EQ(host.eventsPending.load(), 1);  // the host hears of the first request only
}

TEST_F(DispatcherTest, CancelledAndDestroyedEventsAreNotDelivered)
{
    RecordingHandler parent(nullptr, {kLAsyncEvent_Note});
    LAsyncEvent cancelled(&parent, dispatcher.get());
    auto destroyed = std::make_unique<LAsyncEvent>(&parent, dispatcher.get());
    LAsyncEvent kept(&parent, dispatcher.get());
    dispatcher->Enter();
    cancelled.Note();
    destroyed->Note();
    kept.Note();
    cancelled.Cancel();
    destroyed.reset();
    dispatcher->Leave();
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncEvent_Note) == 1; }));
    Settle();
    EXPECT_EQ(parent.Count(kLAsyncEvent_Note), 1u);
    EXPECT_EQ(parent.Count(kLAsyncEvent_Note, &kept), 1u);
    // A cancelled event can be noted again.
    dispatcher->Enter();
    cancelled.Note();
    dispatcher->Leave();
    EXPECT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncEvent_Note, &cancelled) == 1; }));
}

TEST_F(DispatcherTest, ANoteMadeOnTheWorkerIsDeliveredBeforeItWaitsAgain)
{
    // Nothing wakes the worker after the signal's pass: only delivery within
    // that pass (or a zero time-out after it) brings the note.
    RecordingHandler parent(nullptr, {kLAsyncSignal_X, kLAsyncEvent_Note});
    LAsyncSignal signal(&parent, dispatcher.get());
    LAsyncEvent event(&parent, dispatcher.get());
    parent.onMessage = [&](const LMessage& m) {
        if (m.Is(kLAsyncSignal_X)) event.Note();
    };
    dispatcher->Enter();
    signal.Arm(wakeable.Handle());
    dispatcher->Leave();
    Settle();
    wakeable.Set();
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncEvent_Note) == 1; }));
    auto got = parent.Snapshot();
    EXPECT_EQ(got.front().name, kLAsyncSignal_X);
    EXPECT_EQ(got.back().sender, &event);
}

TEST_F(DispatcherTest, AnEventNotedAgainDuringItsDeliveryIsDeliveredAgainWithoutSpinning)
{
    RecordingHandler parent(nullptr, {kLAsyncEvent_Note});
    LAsyncEvent event(&parent, dispatcher.get());
    std::atomic<int> renotes{3};
    parent.onMessage = [&](const LMessage& m) {
        if (m.Is(kLAsyncEvent_Note) && renotes.fetch_sub(1) > 0) event.Note();
    };
    dispatcher->Enter();
    event.Note();
    dispatcher->Leave();
    ASSERT_TRUE(WaitUntil([&] { return parent.Count(kLAsyncEvent_Note) == 4; }));
    Settle();
    EXPECT_EQ(parent.Count(kLAsyncEvent_Note), 4u);
}

// Timers, driven through a clock the test sets.
struct TimerRecorder : RecordingHandler {
    TimerRecorder() : RecordingHandler(nullptr, {kLAsyncTimer_Expire}) {}
    std::vector<const LHandler*> Expired() const
    {
        std::vector<const LHandler*> out;
        for (const auto& r : Snapshot()) {
            if (r.name == kLAsyncTimer_Expire) out.push_back(r.sender);
        }
        return out;
    }
};

TEST(DispatcherTimers, ExpireInExpiryThenStartOrderAcrossTheClockWrap)
{
    struct Step {
        int timer;      // index into the timers, or -1 for "advance the clock"
        int32_t delay;  // delay, or the new clock value's offset from start
    };
    struct Case {
        const char* name;
        uint32_t start;
        std::vector<Step> starts;
        uint32_t firstCheck;  // offset from start
        std::vector<int> expiredAtFirst;
        uint32_t secondCheck;
        std::vector<int> expiredAtSecond;
    } cases[] = {
        {"equal delays expire in start order", 1000, {{0, 10}, {1, 10}, {2, 5}}, 9, {2}, 10, {2, 0, 1}},
        {"across the wrap", 0xFFFFFFF0u, {{0, 0x20}, {1, 5}, {2, 0x20}}, 0x10, {1}, 0x20, {1, 0, 2}},
        {"due exactly at now", 0xFFFFFFFFu, {{0, 1}, {1, 0}}, 0, {1}, 1, {1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeDispatcher d;
        TimerRecorder parent;
        LAsyncTimer timers[3] = {LAsyncTimer(&parent), LAsyncTimer(&parent), LAsyncTimer(&parent)};
        d.now = c.start;
        for (const Step& s : c.starts) d.StartTimer(&timers[s.timer], s.delay);
        auto expect = [&](const std::vector<int>& ids) {
            std::vector<const LHandler*> want;
            for (int id : ids) want.push_back(&timers[id]);
            EXPECT_EQ(parent.Expired(), want);
        };
        d.now = c.start + c.firstCheck;
        d.ExpireTimers();
        expect(c.expiredAtFirst);
        d.now = c.start + c.secondCheck;
        d.ExpireTimers();
        expect(c.expiredAtSecond);
        EXPECT_TRUE(d.TimerQueue().IsEmpty());
    }
}

TEST(DispatcherTimers, OnlyANewFirstTimerWakesTheWorkerAndRestartingMovesATimer)
{
    FakeDispatcher d;
    TimerRecorder parent;
    LAsyncTimer a(&parent), b(&parent);
    d.now = 0xFFFFFF00u;
    d.StartTimer(&a, 100);
    EXPECT_EQ(d.wakes, 1);
    d.StartTimer(&b, 200);  // behind a
    EXPECT_EQ(d.wakes, 1);
    d.StartTimer(&b, 50);  // restarted: moves to the front, once
    EXPECT_EQ(d.wakes, 2);
    EXPECT_EQ(d.TimerQueue().Head(), static_cast<LLink*>(&b));
    EXPECT_EQ(LQueue::After(&b), static_cast<LLink*>(&a));
    EXPECT_EQ(LQueue::After(&a), nullptr);
    d.TimerQueue().Clear();  // the timers go before the dispatcher
}

TEST(DispatcherTimers, NextTimeoutFollowsTheFirstTimerAndPendingNotes)
{
    FakeDispatcher d;
    TimerRecorder parent;
    LAsyncTimer t(&parent);
    EXPECT_EQ(d.NextTimeout(), kIdleTimeoutMs);
    d.now = 0xFFFFFFF0u;
    d.StartTimer(&t, 0x30);
    EXPECT_EQ(d.NextTimeout(), 0x30u);
    d.now = 0x10;  // wrapped, 0x10 left
    EXPECT_EQ(d.NextTimeout(), 0x10u);
    d.now = 0x30;  // overdue
    EXPECT_EQ(d.NextTimeout(), 0u);
    d.TimerQueue().Clear();
    LAsyncEvent event(&parent, &d);
    event.Note();
    EXPECT_EQ(d.NextTimeout(), 0u);
    event.Cancel();
    EXPECT_EQ(d.NextTimeout(), kIdleTimeoutMs);
}

TEST_F(DispatcherTest, ADueTimerExpiresHoweverBusyTheWorkerIs)
{
    struct Case {
        const char* name;
        bool busy;  // a signal fires in every pass, so no wait times out
    };
    const Case cases[] = {{"an idle worker", false}, {"a signal firing in every pass", true}};
    constexpr int32_t kDelayMs = 30;
    wakeable.Set();  // manual reset: stays signalled throughout
    for (const Case& c : cases) {
        TimerRecorder parent;
        LAsyncTimer timer(&parent);
        RecordingHandler owner;
        LAsyncSignal signal(&owner, dispatcher.get());
        std::atomic<bool> refire{c.busy};
        const auto start = std::chrono::steady_clock::now();
        {
            LDispatcherLock lock(dispatcher.get());
            owner.onMessage = [&](const LMessage& message) {
                if (message.sender != &signal || !refire.load()) return;
                dispatcher->AssertHeld();  // the worker's pass
                signal.Arm(wakeable.Handle());
            };
            if (c.busy) signal.Arm(wakeable.Handle());
            dispatcher->StartTimer(&timer, kDelayMs);
        }
        const bool expired = WaitUntil([&] { return parent.Expired().size() == 1; }, 2000);
        const auto elapsed = std::chrono::steady_clock::now() - start;
        refire.store(false);
        EXPECT_TRUE(expired) << c.name;
        EXPECT_GE(elapsed, std::chrono::milliseconds(kDelayMs - 1)) << c.name;
        LDispatcherLock lock(dispatcher.get());
        dispatcher->TimerQueue().Remove(&timer);
        signal.Disarm();
    }
}

TEST(DispatcherTimers, DestroyingADispatcherUnlinksWhatItsQueuesStillHold)
{
    LLink timer, event, signal;
    {
        FakeDispatcher d;
        d.TimerQueue().Append(&timer);
        d.PendingEventQueue().Append(&event);
        d.SignalQueue().Append(&signal);
    }
    EXPECT_FALSE(timer.IsQueued());
    EXPECT_FALSE(event.IsQueued());
    EXPECT_FALSE(signal.IsQueued());
}

}  // namespace
