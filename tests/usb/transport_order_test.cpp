// Completion order, statuses and the threads completions run on.
#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "usb_harness.h"

namespace usbtest {
namespace {

const sim::Kind kKinds[] = {sim::Kind::Read, sim::Kind::Write, sim::Kind::Control};

// Gives the reads of a test their packets: byte 0 numbers the packet.
void FeedNumbered(sim::SimDevice& device, int count)
{
    // The whole packet is filled with its number, counted from 1, so a zero in a cleared buffer
    // means that no packet arrived there.
    for (int i = 0; i < count; ++i) device.FeedIn(std::vector<uint8_t>(sim::kPacketSize, static_cast<uint8_t>(i + 1)));
}

// Completions follow the order of submission within a queue, even when the device ends the
// transfers in another order. A transfer that has ended early waits, ended but not reported, until
// those ahead of it have ended too.
TEST_F(TransportTest, TransfersEndingInReverseCompleteInSubmissionOrder)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Held);
    for (sim::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        const size_t before = log.Size();
        auto r = MakeRequests(3);
        uint8_t buffers[3][sim::kPacketSize] = {};
        // Submission order is r[0], r[1], r[2]. With the device holding transfers, none of them
        // may complete inside its call, which the size check confirms.
        for (int i = 0; i < 3; ++i) Submit(kind, r[i], buffers[i]);
        EXPECT_EQ(log.Size(), before);  // all three in progress
        // The packets matter only to the reads, but they are fed for each kind. Reads come first
        // in kKinds, so packets left over from the other kinds cannot reach them.
        FeedNumbered(device, 3);

        // The last two end first (newest first); servicing the queues, as the
        // worker does for any signal, must not complete them ahead of the first.
        EXPECT_EQ(device.CompleteHeld(/*reverse=*/true, 2), 2u);
        {
            // The test thread takes the worker's place for this delivery, so it takes the
            // dispatcher lock under which completions run.
            LDispatcherLock lock(&dispatcher);
            // The signal is that of the newest request, which has really ended. Its handler must
            // still stop at r[0], the unfinished head of the queue.
            LMessage{kLAsyncSignal_X, &r[2]->signal, &transport}.Deliver();
        }
        EXPECT_EQ(log.Size(), before);

        // Only r[0] is left to end. Once it does, the queue's head is free and all three complete,
        // the two earlier endings included.
        EXPECT_EQ(device.CompleteHeld(), 1u);
        ASSERT_TRUE(log.WaitFor(before + 3));
        const auto entries = log.Entries();
        for (int i = 0; i < 3; ++i) {
            const Completed& c = entries[before + i];
            EXPECT_EQ(c.request, r[i]) << "completion " << i;
            EXPECT_EQ(c.status, TransferStatus::Ok);
            EXPECT_TRUE(c.done);
            EXPECT_FALSE(r[i]->IsQueued());
        }
        if (kind == sim::Kind::Read) {
            // Which packet each read received is not checked, only that each got one: the packets
            // are numbered from 1 and the buffers start at zero.
            for (int i = 0; i < 3; ++i) EXPECT_NE(buffers[i][0], 0) << "read " << i << " got a packet";
        }
    }
    // The transport consumes its requests' signals; the engine never sees them.
    EXPECT_EQ(engine.Count(kLAsyncSignal_X), 0u);
}

// A held read can end only if a packet is there for it. Four reads go in and the steps feed 0, 1,
// 2 and 0 packets, so the number still pending runs 4, 3, 1, 1.
TEST_F(TransportTest, HeldReadsEndOnlyAsTheirPacketsArrive)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Held);
    auto r = MakeRequests(4);
    uint8_t buffers[4][sim::kPacketSize] = {};
    for (int i = 0; i < 4; ++i) Read(r[i], buffers[i]);
    struct Step {
        const char* name;
        int feed;
        bool reverse;
        size_t want;
        size_t wantPending;
    } steps[] = {
        {"nothing fed", 0, false, 0, 4},
        {"one packet", 1, false, 1, 3},
        {"two packets, newest first", 2, true, 2, 1},
        {"nothing left to feed", 0, true, 0, 1},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.name);
        FeedNumbered(device, s.feed);
        // Reverse changes the order in which reads end, not which reads end: the check below wants
        // r[0], r[1] and r[2], so the third step ends r[2] and then r[1], and the newest read r[3]
        // stays pending.
        EXPECT_EQ(device.CompleteHeld(s.reverse), s.want);
        EXPECT_EQ(device.Pending(sim::Kind::Read), s.wantPending);
    }
    ASSERT_TRUE(log.WaitFor(3));
    const auto entries = log.Entries();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(entries[i].request, r[i]);
}

TEST_F(TransportTest, TransferEndingInsideTheCallCompletesBeforeItReturnsUnlessQueuedBehindAnother)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    auto r = MakeRequests(2);
    uint8_t a[sim::kPacketSize], b[sim::kPacketSize];

    device.FeedIn({7, 8, 9});
    Read(r[0], a);
    auto entries = log.Entries();
    // There is no waiting before this check. The packet was already there, so the read completed
    // inside the call, on the test's own thread.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].status, TransferStatus::Ok);
    // The count is that of the packet, 3 bytes, not the size of the buffer.
    EXPECT_EQ(entries[0].transferred, 3u);
    EXPECT_EQ(entries[0].threadId, os::CurrentThreadId());
    EXPECT_EQ(a[2], 9);

    // Behind a read still waiting for data, a read that ends at once waits too.
    device.SetCompletion(sim::Completion::Held);
    // No packet is queued now and the device holds its transfers, so this read stays at the head
    // of the queue. Its request may be used again because its first completion has run.
    Read(r[0], a);
    device.SetCompletion(sim::Completion::Inline);
    // The outcome is planned for the next read only. It is accepted by the device and then fails
    // inside the call, with r[0] still ahead of it.
    device.PlanNext(sim::Kind::Read, {os::UsbResult::GeneralFailure, false, -1});
    Read(r[1], b);
    device.SetCompletion(sim::Completion::Held);
    // The second read has ended, but the log still has only the first entry: reporting it now
    // would overtake r[0].
    EXPECT_EQ(log.Size(), 1u);
    device.FeedIn({1});
    // Only r[0] is left for the device to end. Its completion also releases the stored failure of
    // r[1], so the log goes from one entry to three.
    EXPECT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(log.WaitFor(3));
    entries = log.Entries();
    EXPECT_EQ(entries[1].request, r[0]);
    EXPECT_EQ(entries[1].status, TransferStatus::Ok);
    EXPECT_EQ(entries[2].request, r[1]);
    EXPECT_EQ(entries[2].status, TransferStatus::GeneralFailure);
}

// A request may be submitted again from inside its own completion, and then queues behind those
// already waiting. The order must be r[0], r[1], r[2], r[0], although r[0] goes in again before
// r[1] has been reported.
TEST_F(TransportTest, CompletionThatResubmitsGoesToTheTailOfItsQueue)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Held);
    auto r = MakeRequests(3);
    uint8_t buffers[3][sim::kPacketSize];
    bool resubmitted = false;
    log.then = [&](CUsbRequest* done) {
        // The lock is held here already (recursive), as for an engine.
        if (done == r[0] && !resubmitted) {
            // The flag is set before the new submission, so the second completion of r[0] does not
            // submit it a third time.
            resubmitted = true;
            transport.ReadPipe(r[0], sim::kInEndpoint, buffers[0], sim::kPacketSize, log.Context(),
                               &CompletionLog::Record);
        }
    };
    for (int i = 0; i < 3; ++i) Read(r[i], buffers[i]);
    // Four packets for three reads: numbers 1 to 3 go to the reads in progress and number 4 is
    // kept for the one the hook adds.
    FeedNumbered(device, 4);
    EXPECT_EQ(device.CompleteHeld(), 3u);
    ASSERT_TRUE(log.WaitFor(3));
    // The new read is submitted on the completing thread. Without waiting until the device has it,
    // the next call could find nothing to end and return 0.
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Read) == 1; }));
    EXPECT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(log.WaitFor(4));
    const auto entries = log.Entries();
    const CUsbRequest* want[] = {r[0], r[1], r[2], r[0]};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(entries[i].request, want[i]) << "completion " << i;
    EXPECT_EQ(buffers[0][0], 4) << "the resubmitted read took the fourth packet";
    // Completions run under the lock: once it is ours, none is still inside
    // the hook that uses this test's locals.
    LDispatcherLock lock(&dispatcher);
    log.then = nullptr;
}

// How each ending of a transfer reaches the completion function.
TEST_F(TransportTest, StatusAndCountFollowHowTheTransferEnded)
{
    // A status of GeneralFailure is passed on only for a transfer that the device accepted and
    // that ended that way later or inside the call. A refused submission is Failed whatever its
    // error, as the row refused with a general failure shows. Failures report a count of 0, while
    // a successful transfer of 0 bytes is still Ok.
    struct Case {
        const char* name;
        sim::Completion mode;
        sim::Outcome outcome;
        TransferStatus wantStatus;
        uint32_t wantCount;
    } cases[] = {
        {"success inside the call", sim::Completion::Inline, {}, TransferStatus::Ok, 64},
        {"success later", sim::Completion::Held, {}, TransferStatus::Ok, 64},
        {"success from the device's thread", sim::Completion::Thread, {}, TransferStatus::Ok, 64},
        {"short transfer", sim::Completion::Held, {os::UsbResult::Success, false, 5}, TransferStatus::Ok, 5},
        {"zero-length transfer", sim::Completion::Inline, {os::UsbResult::Success, false, 0}, TransferStatus::Ok, 0},
        {"general failure later",
         sim::Completion::Held,
         {os::UsbResult::GeneralFailure, false, -1},
         TransferStatus::GeneralFailure,
         0},
        {"general failure at once",
         sim::Completion::Inline,
         {os::UsbResult::GeneralFailure, false, -1},
         TransferStatus::GeneralFailure,
         0},
        {"other failure", sim::Completion::Thread, {os::UsbResult::Failure, false, -1}, TransferStatus::Failed, 0},
        {"refused with general failure",
         sim::Completion::Inline,
         {os::UsbResult::GeneralFailure, true, -1},
         TransferStatus::Failed,
         0},
        {"refused", sim::Completion::Held, {os::UsbResult::Failure, true, -1}, TransferStatus::Failed, 0},
    };
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    auto r = MakeRequests(1);
    uint8_t buffer[sim::kPacketSize];
    for (sim::Kind kind : {sim::Kind::Read, sim::Kind::Write}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(KindName(kind)) + ": " + c.name);
            device.SetCompletion(c.mode, 2);
            device.PlanNext(kind, c.outcome);
            // The packet is fed before the submission because the rows that end inside the call
            // need it at once.
            if (kind == sim::Kind::Read) device.FeedIn(std::vector<uint8_t>(sim::kPacketSize, 0x55));
            const size_t before = log.Size();
            Submit(kind, r[0], buffer);
            // This ends the transfer in the held rows. Its result is not checked, as in other rows
            // the transfer may have ended by itself or never started.
            device.CompleteHeld();
            ASSERT_TRUE(log.WaitFor(before + 1));
            const Completed got = log.Entries()[before];
            EXPECT_EQ(got.status, c.wantStatus);
            EXPECT_EQ(got.transferred, c.wantCount);
            EXPECT_TRUE(got.done);
            // A refused read leaves its packet for the next one.
            if (kind == sim::Kind::Read && c.outcome.refused) {
                // The kept packet is taken by an extra read that ends inside the call, so that it
                // does not stay queued for a later row. The mode needs no restoring, since each
                // row sets its own. The extra read adds a second log entry, which is why each row
                // measures from the size before it.
                device.SetCompletion(sim::Completion::Inline);
                Read(r[0], buffer);
                ASSERT_TRUE(log.WaitFor(before + 2));
            }
        }
    }
}

// Even a submission that cannot start gets its completion, exactly once and on the calling thread.
// Callers can therefore rely on the completion function alone and need no separate error path.
TEST_F(TransportTest, SubmissionOnAClosedTransportFailsBeforeItReturns)
{
    auto r = MakeRequests(1);
    uint8_t buffer[sim::kPacketSize];
    for (sim::Kind kind : kKinds) {
        SCOPED_TRACE(KindName(kind));
        const size_t before = log.Size();
        Submit(kind, r[0], buffer);
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), before + 1);
        EXPECT_EQ(entries[before].status, TransferStatus::Failed);
        EXPECT_EQ(entries[before].transferred, 0u);
        EXPECT_EQ(entries[before].threadId, os::CurrentThreadId());
    }
    // The failure is decided before the device is reached: neither the write nor the control
    // request has arrived there.
    EXPECT_TRUE(device.Writes().empty());
    EXPECT_TRUE(device.Controls().empty());
}

TEST_F(TransportTest, TransfersEndingOnAnotherThreadCompleteOnTheWorker)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Thread, 1);
    auto r = MakeRequests(4);
    uint8_t buffers[4][sim::kPacketSize];
    for (int i = 0; i < 4; ++i) {
        // Each buffer has its own pattern, 0x10 to 0x13, so the device's record shows both the
        // contents and the order of the writes.
        std::memset(buffers[i], 0x10 + i, sizeof buffers[i]);
        Write(r[i], buffers[i]);
    }
    // A submission may complete earlier transfers that have ended meanwhile;
    // whatever completes after the last one returned is the worker's doing.
    const size_t duringSubmissions = log.Size();
    ASSERT_TRUE(log.WaitFor(4));
    const auto entries = log.Entries();
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(entries[i].request, r[i]);
        EXPECT_EQ(entries[i].status, TransferStatus::Ok);
        EXPECT_EQ(entries[i].transferred, sim::kPacketSize);
    }
    // Entries before this index may have run on the test's thread during a later submission, so
    // only the rest are held to the worker's thread.
    for (size_t i = duringSubmissions; i < entries.size(); ++i) EXPECT_EQ(entries[i].threadId, dispatcher.ThreadId());
    const auto writes = device.Writes();
    ASSERT_EQ(writes.size(), 4u);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(writes[i], std::vector<uint8_t>(sim::kPacketSize, static_cast<uint8_t>(0x10 + i)));
    // Each write has to go to the out endpoint that was named at submission.
    for (uint8_t pipe : device.WritePipes()) EXPECT_EQ(pipe, sim::kOutEndpoint);
}

TEST_F(TransportTest, CloseWithSixteenReadsOutstandingRunsEveryCompletionAndReturns)
{
    auto r = MakeRequests(16);
    uint8_t buffers[16][sim::kPacketSize];
    // Several rounds: the transport opens again after each close.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
        const size_t before = log.Size();
        for (int i = 0; i < 16; ++i) Read(r[i], buffers[i]);
        // No packet was fed, so all sixteen reads are waiting when Close is called.
        EXPECT_EQ(device.Pending(sim::Kind::Read), 16u);
        transport.Close();
        EXPECT_FALSE(transport.IsOpen());
        // The log is read without waiting: Close must not return before each completion has run.
        // The next round depends on this too, as it submits the same requests and buffers again.
        const auto entries = log.Entries();
        ASSERT_EQ(entries.size(), before + 16);
        for (int i = 0; i < 16; ++i) {
            EXPECT_EQ(entries[before + i].request, r[i]);
            // Reads cut off by Close are reported as Failed with a count of 0, in the order they
            // were submitted.
            EXPECT_EQ(entries[before + i].status, TransferStatus::Failed);
            EXPECT_EQ(entries[before + i].transferred, 0u);
            EXPECT_FALSE(r[i]->IsQueued());
        }
        EXPECT_FALSE(device.IsOpen());
    }
}

TEST_F(TransportTest, UnplugWithReadsOutstandingFailsThemAndCloseReturns)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    auto r = MakeRequests(16);
    uint8_t buffers[16][sim::kPacketSize];
    for (int i = 0; i < 16; ++i) Read(r[i], buffers[i]);
    device.Unplug();
    ASSERT_TRUE(log.WaitFor(16));
    // Reads that the device had accepted end with GeneralFailure when it goes away, unlike those
    // ended by Close, which are Failed. An engine can tell the two apart by the status.
    for (const Completed& c : log.Entries()) EXPECT_EQ(c.status, TransferStatus::GeneralFailure);

    // Still open as far as the transport knows: new transfers are refused.
    Read(r[0], buffers[0]);
    // The refusal completes inside the call, so nothing is waited for. The status is now Failed,
    // because the device never accepted this read.
    ASSERT_EQ(log.Size(), 17u);
    EXPECT_EQ(log.Entries()[16].status, TransferStatus::Failed);

    transport.Close();
    // Close has to succeed without the device, and the transport then reports the true state on
    // the next open.
    EXPECT_EQ(transport.Open(kPath), OpenResult::NotPresent);
}

// Unplugging and closing race here, and either may end a given read first. The statuses are
// therefore left open; what must hold is that Close returns and that each of the sixteen reads
// completes once.
TEST_F(TransportTest, UnplugWhileClosingStillReturns)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Held);
    auto r = MakeRequests(16);
    uint8_t buffers[16][sim::kPacketSize];
    for (int i = 0; i < 16; ++i) Read(r[i], buffers[i]);
    std::thread unplug([&] { device.Unplug(); });
    transport.Close();
    // The thread works on the fixture's device, so it is joined before the log is checked and the
    // test ends.
    unplug.join();
    EXPECT_EQ(log.Size(), 16u);
}

TEST_F(TransportTest, AbortPipeEndsTheTransfersOfThatPipeOnly)
{
    ASSERT_EQ(transport.Open(kPath), OpenResult::Ok);
    device.SetCompletion(sim::Completion::Held);
    auto r = MakeRequests(3);
    uint8_t buffers[3][sim::kPacketSize];
    Read(r[0], buffers[0]);
    Read(r[1], buffers[1]);
    Write(r[2], buffers[2]);
    transport.AbortPipe(sim::kInEndpoint);
    ASSERT_TRUE(log.WaitFor(2));
    // Aborted transfers are reported as Failed, the same as those ended by Close.
    for (const Completed& c : log.Entries()) EXPECT_EQ(c.status, TransferStatus::Failed);
    // The write is on the other pipe and must still be in progress; it later ends as Ok, so the
    // abort did not mark it either.
    EXPECT_EQ(device.Pending(sim::Kind::Write), 1u);
    EXPECT_EQ(device.Aborts(), std::vector<uint8_t>{sim::kInEndpoint});
    EXPECT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(log.WaitFor(3));
    EXPECT_EQ(log.Entries()[2].status, TransferStatus::Ok);
}

// The transport keeps the signals of its own requests but lets other messages through. The child's
// message is delivered to the transport and must reach the engine once, still carrying the child
// as its sender.
TEST_F(TransportTest, OtherMessagesTravelOnToTheEngine)
{
    RecordingHandler child(&transport);
    LMessage{"CTest_Ping", &child, &transport}.Deliver();
    EXPECT_EQ(engine.Count("CTest_Ping", &child), 1u);
}

}  // namespace
}  // namespace usbtest
