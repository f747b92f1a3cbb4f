// The USB engine through the real binding under Wine: frames out as packet
// streams, IN packets back as frames, control requests with the system's
// completion records, failures, and an unplugged device.
#include <gtest/gtest.h>

#include "os/os_usb.h"
#include "wine_usb_fixture.h"

namespace winetest {
namespace {

using UsbEngineWineTest = WineUsbTest;

// Drives the USB engine against a simulated device and compares what the simulation recorded, or
// what the requests received, with literal expectations. Where a test picks how transfers end
// (inside the call, on a thread, or when the test releases them), it does so before Open().
// Requests carry a completion count that the tests poll through WaitUntil, since the end may come
// from another thread. The simulation's records outlive an engine, so loops that reopen the device
// index them from a running base.
TEST_F(UsbEngineWineTest, FramesLeaveAsTheirPacketStreams)
{
    const std::vector<std::vector<uint8_t>> frames = {
        {0x00, 0xFF, 0x80}, {0x00}, std::vector<uint8_t>(513, 0x00), std::vector<uint8_t>(57, 0xCC)};
    struct Case {
        const char* name;
        int mode;
        uint32_t delayMs;
    } cases[] = {
        {"ended inside the call", simwinusb::kInline, 0},
        {"ended later on the simulation's thread", simwinusb::kThread, 2},
    };
    // Runs on across both cases, because the device's list of writes is not emptied when the
    // engine is destroyed: the second case starts at index 4.
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.setCompletion(device, c.mode, c.delayMs));
        ASSERT_EQ(Open(), OpenResult::Ok);
        Frame request;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            Send(request, frames[i]);
            ASSERT_TRUE(WaitUntil([&] { return sim.writeCount(device) == seen + 1; }));
            std::vector<uint8_t> pipes;
            const auto writes = sim.Writes(device, &pipes);
            EXPECT_EQ(writes[seen], Stream(frames[i]));
            EXPECT_EQ(pipes[seen], kOutEndpoint);
            ++seen;
            // One request object serves all four frames, so its count must reach i + 1. Waiting
            // here keeps the next Send from reusing it while it is still in progress.
            ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == static_cast<int>(i + 1); }));
        }
        DestroyEngine();
    }
}

TEST_F(UsbEngineWineTest, PacketsFedToTheDeviceComeBackAsFrames)
{
    struct Case {
        const char* name;
        int mode;
    } cases[] = {
        {"each read ends as its packet arrives", simwinusb::kInline},
        {"held reads ended together by the test", simwinusb::kHeld},
        {"reads ended on the simulation's thread", simwinusb::kThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.setCompletion(device, c.mode, 1));
        ASSERT_EQ(Open(), OpenResult::Ok);
        // Feeding starts only once all the reads are outstanding, so both packets find a read
        // waiting for them.
        ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kRead) == CDmxIoUsb::kReads; }));
        // A frame split over two packets, then the start of the next frame.
        sim.FeedIn(device, {0x00, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70});
        // The second byte of a packet marks frame starts, one bit per data byte. In the first
        // packet 0x01 marks data byte 0, so its eight bytes open a frame. Here 0x04 marks data
        // byte 2: 0x80 and 0x90 still belong to the first frame, which makes ten bytes, and the
        // last 0x00 begins the next.
        sim.FeedIn(device, {0x00, 0x04, 0x80, 0x90, 0x00});
        if (c.mode == simwinusb::kHeld) {
            // Sixteen reads are pending but only two packets were fed, so exactly two reads can
            // end.
            EXPECT_EQ(sim.completeHeld(device, FALSE, 0xFFFFFFFFu), 2u);
        }
        Frame in;
        Receive(in);
        ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
        EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + in.length),
                  (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}));
        // The reads that ended are started again: sixteen stay outstanding.
        EXPECT_TRUE(WaitUntil([&] { return Pending(simwinusb::kRead) == CDmxIoUsb::kReads; }));
        DestroyEngine();
    }
}

TEST_F(UsbEngineWineTest, AFullFrameFedAsItsPacketStreamArrivesWhole)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    std::vector<uint8_t> frame(513);
    // Seven is odd, so the values repeat only after 256 bytes (byte 37 is 259 - 256 = 3). A lost,
    // repeated or misplaced packet therefore shows up in the comparison.
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    frame[0] = 0;
    const std::vector<uint8_t> stream = Stream(frame);
    for (size_t at = 0; at < stream.size(); at += kPacketSize) {
        // The last piece may be shorter than a packet; the limit keeps the range inside the
        // stream.
        const size_t end = std::min(stream.size(), at + kPacketSize);
        sim.FeedIn(device, std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    Frame in;
    // Nothing was fed after the frame's own stream, so a full frame of 513 bytes has to be
    // delivered without the start of another one behind it.
    Receive(in);
    ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
    EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + in.length), frame);
}

TEST_F(UsbEngineWineTest, EveryTimingOfOneEngineReachesTheDevice)
{
    // Each value goes out as its low byte, followed by a fourth byte of zero: 300 is 0x12C and
    // leaves as 0x2C, -1 as 0xFF, 256 as 0x00.
    struct Case {
        int32_t v1, v2, v3;
        std::vector<uint8_t> data;
    } cases[] = {
        {100, 100, 100, {0x64, 0x64, 0x64, 0x00}},
        {300, -1, 256, {0x2C, 0xFF, 0x00, 0x00}},
        {1, 2, 3, {0x01, 0x02, 0x03, 0x00}},
    };
    // A USB setup packet: 0x42 is a vendor request to an endpoint, host to device, then the
    // request number 3, a value of 0, the endpoint as index and a length of 4, the last three as
    // little-endian 16-bit fields.
    const std::vector<uint8_t> setup = {0x42, 0x03, 0x00, 0x00, kOutEndpoint, 0x00, 0x04, 0x00};
    struct Way {
        const char* name;
        bool queued;  // all three submitted before the first ends
    } ways[] = {{"one after another", false}, {"queued behind each other", true}};
    size_t base = 0;
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        // Held transfers do not end by themselves, so the second and third requests are certain to
        // be submitted while the first is still in progress.
        ASSERT_TRUE(sim.setCompletion(device, way.queued ? simwinusb::kHeld : simwinusb::kInline, 0));
        ASSERT_EQ(Open(), OpenResult::Ok);
        Control requests[3];
        for (size_t i = 0; i < 3; ++i) {
            Timing(requests[i], cases[i].v1, cases[i].v2, cases[i].v3);
            if (!way.queued) {
                ASSERT_TRUE(WaitUntil([&] { return requests[i].completions.load() == 1; }));
                // The lock is taken only after the wait has ended and is released with this block,
                // so neither the wait nor the next submission runs under it.
                LDispatcherLock lock(&dispatcher);
                engine->WithdrawTiming(&requests[i]);  // as the data call does after its pause
            }
        }
        if (way.queued) {
            for (size_t i = 0; i < 3; ++i) {
                // Although three requests were submitted, only one control transfer is in progress
                // at a time; the next one starts after this one has been released.
                ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kControl) == 1; }));
                ASSERT_EQ(sim.completeHeld(device, FALSE, 1), 1u);
                ASSERT_TRUE(WaitUntil([&] { return requests[i].completions.load() == 1; }));
            }
        }
        const auto controls = sim.Controls(device);
        // The exact count also shows that opening and closing the engine add no control transfers
        // of their own.
        ASSERT_EQ(controls.size(), base + 3);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(controls[base + i].setup, setup);
            EXPECT_EQ(controls[base + i].data, cases[i].data);
            EXPECT_EQ(requests[i].status.load(), 0);
        }
        base += 3;
        DestroyEngine();
    }
}

TEST_F(UsbEngineWineTest, AQueryStoresTheAnswerTheDeviceSent)
{
    struct Case {
        const char* name;
        int mode;
    } cases[] = {{"ended inside the call", simwinusb::kInline}, {"ended later", simwinusb::kThread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.setCompletion(device, c.mode, 1));
        ASSERT_EQ(Open(), OpenResult::Ok);
        // The answer has to be in place before the query, which in the first case ends inside the
        // call. It is read as three little-endian 16-bit values: 0x01, 0x02 becomes 0x0201.
        sim.AnswerControl(device, {0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        Control query;
        Query(query);
        ASSERT_TRUE(WaitUntil([&] { return query.completions.load() == 1; }));
        EXPECT_EQ(query.status.load(), 0);
        EXPECT_EQ(query.value1, 0x0201);
        EXPECT_EQ(query.value2, 0x0403);
        EXPECT_EQ(query.value3, 0x0605);
        const auto controls = sim.Controls(device);
        ASSERT_FALSE(controls.empty());
        EXPECT_EQ(controls.back().setup, (std::vector<uint8_t>{0xC2, 0x00, 0x00, 0x00, kInEndpoint, 0x00, 0x06, 0x00}));
        DestroyEngine();
    }
}

TEST_F(UsbEngineWineTest, AFailedControlTransferReportsItsStatus)
{
    // The status depends on where the failure appears, not only on its kind: a general failure
    // gives 2 from the completion record, but 1 when the call itself is refused.
    struct Case {
        const char* name;
        int result;
        BOOL refused;
        int32_t status;
    } cases[] = {
        {"general failure in the completion record", simwinusb::kGeneralFailure, FALSE, 2},
        {"other failure in the completion record", simwinusb::kFailure, FALSE, 1},
        {"general failure refused by the call", simwinusb::kGeneralFailure, TRUE, 1},
    };
    ASSERT_TRUE(sim.setCompletion(device, simwinusb::kThread, 1));
    ASSERT_EQ(Open(), OpenResult::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(sim.planNext(device, simwinusb::kControl, c.result, c.refused, -1));
        Control request;
        Timing(request, 1, 2, 3);
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
        EXPECT_EQ(request.status.load(), c.status);
        // The request is a local of this pass, so it is withdrawn, under the dispatcher's lock,
        // before it goes out of scope.
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&request);
    }
    // That something does not happen can only be checked after leaving it time to happen.
    Settle();
    EXPECT_EQ(holder.Count(kCDmxIo_Close), 0u);  // control failures do not close the engine
}

TEST_F(UsbEngineWineTest, AFailedWriteDoesNotStrandTheNextFrame)
{
    struct Case {
        const char* name;
        int result;
    } cases[] = {
        {"general failure", simwinusb::kGeneralFailure},
        {"other failure", simwinusb::kFailure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The holder's count carries over from the first case, so each case compares with its own
        // starting value.
        const size_t closesBefore = holder.Count(kCDmxIo_Close);
        ASSERT_TRUE(sim.setCompletion(device, simwinusb::kHeld, 0));
        ASSERT_EQ(Open(), OpenResult::Ok);
        const size_t base = sim.writeCount(device);
        // The plan covers the next write only: the first frame's write fails, the two after it
        // succeed.
        ASSERT_TRUE(sim.planNext(device, simwinusb::kWrite, c.result, FALSE, -1));
        Frame first, second, third;
        Send(first, {0x00, 1});
        Send(second, {0x00, 2});  // waits behind the first
        EXPECT_EQ(second.completions.load(), 0);
        ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kWrite) == 1; }));
        ASSERT_EQ(sim.completeHeld(device, FALSE, 0xFFFFFFFFu), 1u);  // the first write fails
        // The second request completes while its own write is still held, so a completion means
        // that the engine has taken the frame, not that the device has received it.
        ASSERT_TRUE(WaitUntil([&] { return second.completions.load() == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kWrite) == 1; }));
        EXPECT_EQ(sim.completeHeld(device, FALSE, 0xFFFFFFFFu), 1u);  // the second goes through
        Send(third, {0x00, 3});
        ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kWrite) == 1; }));
        EXPECT_EQ(sim.completeHeld(device, FALSE, 0xFFFFFFFFu), 1u);
        ASSERT_TRUE(WaitUntil([&] { return third.completions.load() == 1; }));
        const auto writes = sim.Writes(device);
        // The failed write is recorded too, hence three writes for three frames.
        ASSERT_EQ(writes.size(), base + 3);
        EXPECT_EQ(writes[base], Stream({0x00, 1}));
        EXPECT_EQ(writes[base + 1], Stream({0x00, 2}));
        EXPECT_EQ(writes[base + 2], Stream({0x00, 3}));
        // The failure is reported upwards once.
        EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == closesBefore + 1; }));
        // WaitUntil returns at the first match, so a second report could still follow; the count
        // is checked again after a pause.
        Settle();
        EXPECT_EQ(holder.Count(kCDmxIo_Close), closesBefore + 1);
        DestroyEngine();
    }
}

TEST_F(UsbEngineWineTest, DestructionWithEveryKindOfTransferInProgressReturns)
{
    ASSERT_TRUE(sim.setCompletion(device, simwinusb::kHeld, 0));
    ASSERT_EQ(Open(), OpenResult::Ok);
    Frame out;
    Send(out, std::vector<uint8_t>(513, 0x11));
    Control timing;
    Timing(timing, 1, 1, 1);
    // Destroying the engine earlier could miss a kind of transfer. All sixteen reads, one write
    // and one control transfer must be in progress first.
    ASSERT_TRUE(WaitUntil([&] {
        return Pending(simwinusb::kRead) == CDmxIoUsb::kReads && Pending(simwinusb::kWrite) == 1 &&
               Pending(simwinusb::kControl) == 1;
    }));
    DestroyEngine();  // freeing the interface ends them all as cancelled
    EXPECT_EQ(Pending(simwinusb::kAnyKind), 0u);
    EXPECT_FALSE(sim.isOpen(device));
    // The cancelled request may complete or not, but never twice, and if it does it must report a
    // failure rather than success.
    EXPECT_LE(timing.completions.load(), 1);
    if (timing.completions.load() == 1) {
        EXPECT_EQ(timing.status.load(), 1);
    }
}

TEST_F(UsbEngineWineTest, UnplugWhileStreamingEndsWithoutHangingAndThePathIsGone)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    Frame out;
    Send(out, std::vector<uint8_t>(513, 0));
    // With all the reads outstanding, the unplug has to end transfers already in progress, not
    // just refuse new ones.
    ASSERT_TRUE(WaitUntil([&] { return Pending(simwinusb::kRead) == CDmxIoUsb::kReads; }));
    ASSERT_TRUE(sim.unplug(device));
    EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == 1; }));
    // Reads now fail inside the call: each delivery does bounded work.
    Frame in;
    Receive(in);
    // The same request is handed in a second time, yet the check after the destruction expects a
    // single completion.
    Receive(in);
    Frame late;
    Send(late, {0x00, 1});
    // Even without a device a frame request has to complete, or its sender would wait for ever.
    EXPECT_TRUE(WaitUntil([&] { return late.completions.load() == 1; }));
    DestroyEngine();
    EXPECT_EQ(in.completions.load(), 1);  // completed by the destruction, unchanged
    // Once nobody holds it, the device's file goes: the path no longer opens.
    EXPECT_TRUE(WaitUntil([&] { return !PathExists(path); }));
    os::UsbBinding binding = os::LoadUsb();
    ASSERT_NE(binding.ops, nullptr);
    os::UsbHandle file = 0;
    // Asks the binding directly, because it tells a missing device (NotPresent) from other
    // failures, while the engine's Open() below reports the same path as Failed.
    EXPECT_EQ(binding.ops->openFile(Utf8(path).c_str(), &file), OpenResult::NotPresent);
    os::ReleaseUsb(&binding);
    EXPECT_EQ(Open(), OpenResult::Failed);
}

}  // namespace
}  // namespace winetest
