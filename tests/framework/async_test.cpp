// Signals and noted events against a dispatcher without a worker.
#include <gtest/gtest.h>

#include <memory>

#include "common/fake_dispatcher.h"
#include "common/recorder.h"
#include "framework/lasyncevent.h"
#include "framework/lasyncsignal.h"

namespace {

// Calls Route directly with the event as target. Only the pair of expiry name and own timer is
// rewritten to a note sent by the event; other messages keep their name and sender. The target
// becomes the parent in every case.
TEST(AsyncEvent, RouteTurnsOnlyItsOwnTimersExpiryIntoANote)
{
    FakeDispatcher d;
    RecordingHandler parent;
    LAsyncEvent event(&parent, &d);
    LAsyncEvent other(&parent, &d);
    struct Case {
        const char* name;
        const char* message;
        LHandler* sender;
        const char* wantName;
        LHandler* wantSender;
    } cases[] = {
        {"own timer's expiry", kLTimer_Expire, &event.timer, kLAsyncEvent_Note, &event},
        {"own timer's expiry, name in another copy", "LTimer_Expire", &event.timer, kLAsyncEvent_Note, &event},
        {"another event's timer", kLTimer_Expire, &other.timer, kLTimer_Expire, &other.timer},
        {"another message from the own timer", kLAsyncTimer_Expire, &event.timer, kLAsyncTimer_Expire, &event.timer},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const LMessage out = event.Route({c.message, c.sender, &event});
        // Names are compared with SameName because a message may carry its own copy of the text at
        // another address.
        EXPECT_TRUE(SameName(out.name, c.wantName));
        EXPECT_EQ(out.sender, c.wantSender);
        EXPECT_EQ(out.target, &parent);
    }
}

TEST(AsyncEvent, NoteQueuesOnceAndRequestsDispatchOnlyWhenQueued)
{
    FakeDispatcher d;
    RecordingHandler parent;
    LAsyncEvent a(&parent, &d), b(&parent, &d);
    a.Note();
    a.Note();
    // The second Note found the event already queued, so it asked for no further dispatch.
    EXPECT_EQ(d.eventRequests, 1);
    b.Note();
    EXPECT_EQ(d.eventRequests, 2);
    EXPECT_EQ(d.PendingEventQueue().Head(), static_cast<LLink*>(&a));
    a.Cancel();
    EXPECT_FALSE(a.IsPending());
    EXPECT_EQ(d.PendingEventQueue().Head(), static_cast<LLink*>(&b));
    EXPECT_EQ(d.depth, 0);  // Cancel takes and leaves the lock itself
    a.Note();               // queued again, behind b
    EXPECT_EQ(LQueue::After(&b), static_cast<LLink*>(&a));

    // An event whose note is already at the timer stage is not queued again.
    b.Cancel();
    // The timer is linked by hand, since no worker is there to move the note on.
    LTimerQueue(1).Append(&b.timer);
    b.Note();
    EXPECT_FALSE(b.IsQueued());
    // Cancel has to withdraw a note from either stage, here by unlinking the timer.
    b.Cancel();
    EXPECT_FALSE(b.timer.IsQueued());
}

TEST(AsyncEvent, DeliveryUnlinksEachEventBeforeItsNoteArrives)
{
    FakeDispatcher d;
    RecordingHandler parent(nullptr, {kLAsyncEvent_Note});
    LAsyncEvent a(&parent, &d), b(&parent, &d);
    // Starts as true so that the test also fails if the note from a never arrives.
    bool queuedDuringDelivery = true;
    parent.onMessage = [&](const LMessage& m) {
        // Looked up inside the handler, the only moment that shows the order. Were the event still
        // linked here, a handler that notes it again would have no effect, because Note skips a
        // queued event.
        if (m.sender == &a) queuedDuringDelivery = a.IsQueued();
    };
    a.Note();
    b.Note();
    d.DeliverPendingEvents();
    parent.onMessage = nullptr;  // the destruction notices that follow are not part of it
    EXPECT_FALSE(queuedDuringDelivery);
    ASSERT_EQ(parent.Snapshot().size(), 2u);
    // Notes arrive in the order in which they were queued.
    EXPECT_EQ(parent.Snapshot()[0].sender, &a);
    EXPECT_EQ(parent.Snapshot()[1].sender, &b);
    EXPECT_TRUE(d.PendingEventQueue().IsEmpty());
}

TEST(AsyncEvent, DestructionWithdrawsTheNoteAndSendsTheTimersNoticeFirst)
{
    FakeDispatcher d;
    RecordingHandler parent;
    auto event = std::make_unique<LAsyncEvent>(&parent, &d);
    // Both addresses are taken before the destruction and serve only for comparison afterwards;
    // they must not be dereferenced.
    const LHandler* timer = &event->timer;
    const LHandler* self = event.get();
    event->Note();
    event.reset();
    // An entry left behind would be a link into freed memory.
    EXPECT_TRUE(d.PendingEventQueue().IsEmpty());
    auto got = parent.Snapshot();
    // Each notice reaches the root parent, returns to its sender and stops.
    ASSERT_GE(got.size(), 2u);
    EXPECT_EQ(got.front().name, kLHandler_Destructing);
    EXPECT_EQ(got.front().sender, timer);
    EXPECT_EQ(got.back().name, kLHandler_Destructing);
    EXPECT_EQ(got.back().sender, self);
    // One notice each from the timer and the event, with no repeats.
    EXPECT_EQ(parent.Count(kLHandler_Destructing), 2u);
}

TEST(AsyncSignal, ArmingQueuesOnceAndDisarmingUnqueues)
{
    FakeDispatcher d;
    RecordingHandler parent;
    LAsyncSignal s(&parent, &d);
    s.Arm(7);
    s.Arm(9);  // the handle is updated, the signal stays queued once
    EXPECT_EQ(s.Handle(), 9u);
    EXPECT_EQ(d.SignalQueue().Head(), static_cast<LLink*>(&s));
    // Being head with no successor proves there is a single entry despite two calls to Arm.
    EXPECT_EQ(LQueue::After(&s), nullptr);
    s.Disarm();
    EXPECT_FALSE(s.IsArmed());
    s.Disarm();  // disarming an idle signal is harmless
    // Arming again shows that Disarm leaves the signal fit to be queued once more.
    s.Arm(7);
    EXPECT_TRUE(s.IsArmed());
}

}  // namespace
