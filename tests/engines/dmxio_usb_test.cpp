// The USB engine against the simulated interface, with a real worker: frames
// out as packet streams, packets in as frames, control requests, failures.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <vector>

#include "engines/usb_engine_driver.h"
#include "sim/sim_usb.h"

namespace {

constexpr const char* kPath = "\\\\?\\sim#engine#0001";

using usbengine::Control;
using usbengine::Frame;
using usbengine::Stream;

class UsbEngineTest : public ::testing::Test, protected usbengine::UsbEngineDriver {
protected:
    void TearDown() override { engine.reset(); }

    OpenResult Open() { return OpenAt(kPath); }

    sim::Installed installed;
    sim::SimDevice device{kPath};
};

TEST_F(UsbEngineTest, OpenReportsMissingDevicesRefusalsAndPipes)
{
    struct Case {
        const char* name;
        OpenResult openResult;
        std::vector<os::UsbPipeInfo> pipes;
        OpenResult want;
    } cases[] = {
        // The engine's owner learns only that the open failed.
        {"not present", OpenResult::NotPresent, {}, OpenResult::Failed},
        {"access denied", OpenResult::AccessDenied, {}, OpenResult::AccessDenied},
        {"no interrupt IN pipe", OpenResult::Ok, {{os::kUsbPipeInterrupt, sim::kOutEndpoint}}, OpenResult::Failed},
        {"no interrupt OUT pipe", OpenResult::Ok, {{os::kUsbPipeInterrupt, sim::kInEndpoint}}, OpenResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetOpenResult(c.openResult);
        if (!c.pipes.empty()) device.SetPipes(c.pipes);
        EXPECT_EQ(Open(), c.want);
        EXPECT_FALSE(device.IsOpen());  // closed again after a missing pipe
        engine.reset();
    }
}

TEST_F(UsbEngineTest, FramesLeaveAsTheirPacketStreams)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    const std::vector<std::vector<uint8_t>> frames = {
        {0x00, 0xFF, 0x80}, {0x00}, std::vector<uint8_t>(513, 0x00), std::vector<uint8_t>(57, 0xCC)};
    Frame request;
    for (size_t i = 0; i < frames.size(); ++i) {
        SCOPED_TRACE(i);
        Send(request, frames[i]);
        ASSERT_TRUE(WaitUntil([&] { return device.Writes().size() == i + 1; }));
        EXPECT_EQ(device.Writes()[i], Stream(frames[i]));
        EXPECT_EQ(device.WritePipes()[i], sim::kOutEndpoint);
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == static_cast<int>(i + 1); }));
    }
}

TEST_F(UsbEngineTest, AFailedWriteDoesNotStrandTheNextFrame)
{
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(Open(), OpenResult::Ok);
    device.PlanNext(sim::Kind::Write, {os::UsbResult::GeneralFailure});
    Frame first, second, third;
    Send(first, {0x00, 1});
    Send(second, {0x00, 2});  // waits behind the first
    EXPECT_EQ(second.completions.load(), 0);
    ASSERT_EQ(device.CompleteHeld(), 1u);  // the first write fails
    ASSERT_TRUE(WaitUntil([&] { return second.completions.load() == 1; }));
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    EXPECT_EQ(device.CompleteHeld(), 1u);  // the second goes through
    Send(third, {0x00, 3});
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    EXPECT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return third.completions.load() == 1; }));
    const auto writes = device.Writes();
    ASSERT_GE(writes.size(), 2u);
    EXPECT_EQ(writes[writes.size() - 2], Stream({0x00, 2}));
    EXPECT_EQ(writes.back(), Stream({0x00, 3}));
    // The failure is reported upwards once.
    EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == 1; }));
}

TEST_F(UsbEngineTest, PacketsComeBackAsFramesInReadOrder)
{
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(Open(), OpenResult::Ok);
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Read) == CDmxIoUsb::kReads; }));
    // A frame split over two packets, then the start of the next frame.
    device.FeedIn({0x00, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70});
    device.FeedIn({0x00, 0x04, 0x80, 0x90, 0x00});
    EXPECT_EQ(device.CompleteHeld(true), 2u);  // the second read ends first
    Frame in;
    Receive(in);
    ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
    EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + in.length),
              (std::vector<uint8_t>{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}));
    // Consumed reads are started again: sixteen stay outstanding.
    EXPECT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Read) == CDmxIoUsb::kReads; }));
}

TEST_F(UsbEngineTest, AFullFrameWithStartCodeZeroArrivesWithoutWaitingForTheNext)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    std::vector<uint8_t> frame(513);
    for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
    frame[0] = 0;
    const std::vector<uint8_t> stream = Stream(frame);
    for (size_t at = 0; at < stream.size(); at += kPacketSize) {
        device.FeedIn(std::vector<uint8_t>(stream.begin() + at, stream.begin() + std::min(stream.size(), at + kPacketSize)));
    }
    Frame in;
    Receive(in);
    ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
    EXPECT_EQ(std::vector<uint8_t>(in.data, in.data + in.length), frame);
}

TEST_F(UsbEngineTest, TimingValuesTravelAsAVendorRequest)
{
    struct Case {
        const char* name;
        int32_t v1, v2, v3;
        uint8_t d1, d2, d3;
    } cases[] = {
        {"100, 100, 100", 100, 100, 100, 0x64, 0x64, 0x64},
        {"low 8 bits only", 300, -1, 256, 0x2C, 0xFF, 0x00},
    };
    ASSERT_EQ(Open(), OpenResult::Ok);
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control request;
        Timing(request, c.v1, c.v2, c.v3);
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
        EXPECT_EQ(request.status.load(), 0);
        const auto controls = device.Controls();
        ASSERT_EQ(controls.size(), ++sent);
        const uint8_t setup[8] = {0x42, 0x03, 0x00, 0x00, sim::kOutEndpoint, 0x00, 0x04, 0x00};
        EXPECT_EQ(std::vector<uint8_t>(controls.back().setup, controls.back().setup + 8),
                  std::vector<uint8_t>(setup, setup + 8));
        EXPECT_EQ(controls.back().data, (std::vector<uint8_t>{c.d1, c.d2, c.d3, 0x00}));
    }
}

TEST_F(UsbEngineTest, EveryTimingOfOneEngineReachesTheDevice)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    for (int i = 1; i <= 3; ++i) {
        SCOPED_TRACE(i);
        Control request;
        Timing(request, i, i, i);
        ASSERT_TRUE(WaitUntil([&] { return device.Controls().size() == static_cast<size_t>(i); }));
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&request);  // as the data call does after its pause
    }
}

TEST_F(UsbEngineTest, AQueryStoresTheAnswer)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    device.AnswerControl({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
    Control query;
    Query(query);
    ASSERT_TRUE(WaitUntil([&] { return query.completions.load() == 1; }));
    EXPECT_EQ(query.status.load(), 0);
    EXPECT_EQ(query.value1, 0x0201);
    EXPECT_EQ(query.value2, 0x0403);
    EXPECT_EQ(query.value3, 0x0605);
    const uint8_t setup[8] = {0xC2, 0x00, 0x00, 0x00, sim::kInEndpoint, 0x00, 0x06, 0x00};
    const auto controls = device.Controls();
    EXPECT_EQ(std::vector<uint8_t>(controls[0].setup, controls[0].setup + 8), std::vector<uint8_t>(setup, setup + 8));
}

TEST_F(UsbEngineTest, TimingGoesFirstAndWithdrawnRequestsAreNeverCompleted)
{
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(Open(), OpenResult::Ok);
    Control busy, withdrawnCurrent, timing1, withdrawnQueued, timing2, query;
    Timing(busy, 1, 1, 1);  // occupies the pipe
    Query(query);
    Timing(timing1, 2, 2, 2);
    Timing(withdrawnQueued, 9, 9, 9);
    Timing(timing2, 3, 3, 3);
    {
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&withdrawnQueued);
        engine->WithdrawTiming(&busy);  // in progress: it goes on, nobody is completed
        engine->WithdrawQuery(&withdrawnCurrent);  // neither queued nor current
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Control) == 1; }));
        device.AnswerControl({1, 0, 2, 0, 3, 0});
        ASSERT_EQ(device.CompleteHeld(), 1u);
    }
    ASSERT_TRUE(WaitUntil([&] { return query.completions.load() == 1; }));
    std::vector<uint8_t> firstData;
    for (const auto& c : device.Controls()) firstData.push_back(c.setup[0] == 0x42 ? c.data[0] : 0xEE);
    EXPECT_EQ(firstData, (std::vector<uint8_t>{1, 2, 3, 0xEE}));
    EXPECT_EQ(busy.completions.load(), 0);
    EXPECT_EQ(withdrawnQueued.completions.load(), 0);
    EXPECT_EQ(timing1.completions.load(), 1);
    EXPECT_EQ(timing2.completions.load(), 1);
}

TEST_F(UsbEngineTest, AFailedControlTransferReportsItsStatus)
{
    struct Case {
        const char* name;
        os::UsbResult result;
        int32_t status;
    } cases[] = {{"general failure", os::UsbResult::GeneralFailure, 2}, {"other failure", os::UsbResult::Failure, 1}};
    ASSERT_EQ(Open(), OpenResult::Ok);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.PlanNext(sim::Kind::Control, {c.result});
        Control request;
        Timing(request, 1, 2, 3);
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
        EXPECT_EQ(request.status.load(), c.status);
    }
    Settle();
    EXPECT_EQ(holder.Count(kCDmxIo_Close), 0u);  // control failures do not close the engine
}

TEST_F(UsbEngineTest, DestructionCompletesQueuedControlRequestsWithFailure)
{
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(Open(), OpenResult::Ok);
    Control current, queuedTiming, queuedQuery;
    Timing(current, 1, 1, 1);
    Timing(queuedTiming, 2, 2, 2);
    Query(queuedQuery);
    {
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&current);
    }
    engine.reset();
    EXPECT_EQ(queuedTiming.status.load(), 1);
    EXPECT_EQ(queuedQuery.status.load(), 1);
    EXPECT_EQ(current.completions.load(), 0);
}

TEST_F(UsbEngineTest, UnplugWhileStreamingEndsPromptlyWithoutSpinning)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    Frame out;
    Send(out, std::vector<uint8_t>(513, 0));
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Read) == CDmxIoUsb::kReads; }));
    device.Unplug();
    EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == 1; }));
    // Reads now fail inside the call: each delivery does bounded work.
    Frame in;
    Receive(in);
    Receive(in);
    Frame late;
    Send(late, {0x00, 1});
    EXPECT_TRUE(WaitUntil([&] { return late.completions.load() == 1; }));
    engine->Close();
    engine.reset();
    EXPECT_EQ(in.completions.load(), 1);  // completed by the destruction, unchanged
}

}  // namespace
