// The data calls of a device handle against the simulated interface with a
// real worker: when a write waits and what it sends, what a read copies and
// gives up, the timing pause, and a handle without an engine.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

#include "api/device_open.h"
#include "api/lib_context.h"
#include "common/recorder.h"
#include "engines/dmxio_usb.h"
#include "sim/sim_usb.h"
#include "os/os_thread.h"
#include "api_fixture.h"

namespace {

using apitest::Args;
using apitest::Bytes;
using apitest::FeedFullFrame;
using apitest::MakeFrame;
using apitest::Stream;

const std::string kPath = "\\\\?\\sim#api#handle#0001";
constexpr uint32_t kLong = 5000;  // a time-out that only a fault reaches

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// Completions of timing requests that ran from a frame whose call had returned.
std::atomic<int> strayCompletions{0};
void StrayCompletion(void*, CDmxTimingRequest*, int32_t) { strayCompletions.fetch_add(1); }

// Fills the stack below the caller, where the frames of the calls it made
// lay, with StrayCompletion's address: an engine that still used a request
// from one of those frames then calls StrayCompletion instead of whatever the
// stack happened to hold (which would crash).
__attribute__((noinline)) void OverwriteStack()
{
    volatile CDmxTimingComplete words[4096];
    for (volatile CDmxTimingComplete& word : words) word = &StrayCompletion;
}

class DeviceHandleTest : public ::testing::Test {
protected:
    void TearDown() override
    {
        DeviceClose(handle);
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    void Open()
    {
        handle = DeviceOpen(Args(kDmxIoKindUsb, kPath));
        ASSERT_NE(handle, nullptr);
    }

    void Reopen()
    {
        DeviceClose(handle);
        handle = nullptr;
        Open();
    }

    // True once the device has recorded `count` writes.
    bool WaitForWrites(size_t count)
    {
        return WaitUntil([&] { return device.Writes().size() == count; });
    }

    // Under both locks: while the engine owns the buffer, that is the only way to look at it.
    Bytes OutputFrame() const
    {
        CLibLock lock(handle->context);
        return Bytes(handle->output.data, handle->output.data + handle->output.length);
    }

    sim::Installed installed;
    sim::SimDevice device{kPath};
    CDeviceHandle* handle = nullptr;
};

TEST_F(DeviceHandleTest, TheFirstWriteDoesNotWait)
{
    Open();
    const Bytes frame = MakeFrame(17, 1);
    EXPECT_EQ(DeviceWrite(handle, frame.data(), 17, 0), 1);
    ASSERT_TRUE(WaitForWrites(1));
    EXPECT_EQ(device.Writes()[0], Stream(frame));
}

TEST_F(DeviceHandleTest, OneFrameWaitsWhileOneIsSentAndAThirdTimesOut)
{
    device.SetCompletion(sim::Completion::Held);
    Open();
    const Bytes first = MakeFrame(30, 1), second = MakeFrame(20, 2, 0x17), third = MakeFrame(10, 3);
    ASSERT_EQ(DeviceWrite(handle, first.data(), 30, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    // The engine took the first frame into its own buffer, so the second is
    // accepted at once and waits in the queue.
    EXPECT_EQ(DeviceWrite(handle, second.data(), 20, 0), 1);
    // The third finds the buffer still queued and gives up, leaving it alone.
    EXPECT_EQ(DeviceWrite(handle, third.data(), 10, 200), 0);
    EXPECT_EQ(OutputFrame(), second);
    EXPECT_TRUE(handle->output.IsQueued());
    EXPECT_EQ(device.Writes().size(), 1u);

    // The first transmission ends: the second frame goes out and the buffer is free.
    ASSERT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(WaitForWrites(2));
    EXPECT_EQ(device.Writes()[1], Stream(second));
    EXPECT_EQ(DeviceWrite(handle, third.data(), 10, kLong), 1);
    ASSERT_EQ(device.CompleteHeld(), 1u);
    ASSERT_TRUE(WaitForWrites(3));
    EXPECT_EQ(device.Writes()[2], Stream(third));
}

TEST_F(DeviceHandleTest, WriteLengthsAreClampedToOneFrame)
{
    const Bytes longer = MakeFrame(600, 9, 0x33);
    struct Case {
        const char* name;
        Bytes previous;  // written first, if not empty
        Bytes bytes;     // the call's buffer
        uint32_t length;
        Bytes sent;
    } cases[] = {
        {"length 0 repeats the previous start code", MakeFrame(12, 4, 0x55), {}, 0, {0x55}},
        {"length 0 as the first write sends start code 0", {}, {}, 0, {0x00}},
        {"length 600 sends the first 513 bytes", {}, longer, 600, Bytes(longer.begin(), longer.begin() + 513)},
        {"length 513 sends all of it", {}, MakeFrame(513, 6), 513, MakeFrame(513, 6)},
        {"a shorter frame sends only its own bytes", MakeFrame(100, 7), MakeFrame(3, 8, 0xCC), 3,
         MakeFrame(3, 8, 0xCC)},
        {"a one-byte frame", MakeFrame(2, 1), {0x91}, 1, {0x91}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Reopen();
        size_t writes = device.Writes().size();
        if (!c.previous.empty()) {
            ASSERT_EQ(DeviceWrite(handle, c.previous.data(), static_cast<uint32_t>(c.previous.size()), kLong), 1);
            ASSERT_TRUE(WaitForWrites(++writes));
        }
        EXPECT_EQ(DeviceWrite(handle, c.bytes.empty() ? nullptr : c.bytes.data(), c.length, kLong), 1);
        ASSERT_TRUE(WaitForWrites(++writes));
        EXPECT_EQ(device.Writes().back(), Stream(c.sent));
    }
}

TEST_F(DeviceHandleTest, ReadCopiesAtMostTheFrameAndTheBufferLength)
{
    struct Case {
        const char* name;
        uint32_t length;
        int32_t copied;
    } cases[] = {
        {"10 of 513", 10, 10},
        {"600 for 513", 600, 513},
        {"513 for 513", 513, 513},
        {"1 of 513", 1, 1},
    };
    Open();
    uint8_t seed = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++seed;
        const Bytes frame = MakeFrame(513, seed);
        FeedFullFrame(device, frame);
        Bytes buffer(600, 0xEE);
        ASSERT_EQ(DeviceRead(handle, buffer.data(), c.length, kLong), c.copied);
        EXPECT_EQ(Bytes(buffer.begin(), buffer.begin() + c.copied), Bytes(frame.begin(), frame.begin() + c.copied));
        // Nothing beyond the count is written.
        for (size_t i = static_cast<size_t>(c.copied); i < buffer.size(); ++i) ASSERT_EQ(buffer[i], 0xEE) << i;
    }
}

TEST_F(DeviceHandleTest, ReadBeforeAnyFrameTimesOut)
{
    Open();
    uint8_t buffer[513];
    EXPECT_EQ(DeviceRead(handle, buffer, sizeof buffer, 50), 0);
    EXPECT_EQ(DeviceRead(handle, buffer, sizeof buffer, 0), 0);
}

TEST_F(DeviceHandleTest, ReadOfLengthZeroGivesTheFrameUp)
{
    Open();
    const Bytes given = MakeFrame(513, 1), kept = MakeFrame(513, 2);
    FeedFullFrame(device, given);
    ASSERT_TRUE(WaitUntil([&] { return handle->inputReady.IsSet(); }));
    EXPECT_EQ(DeviceRead(handle, nullptr, 0, kLong), 0);
    uint8_t buffer[513];
    // Given up: the buffer went back to the engine and nothing else came.
    EXPECT_EQ(DeviceRead(handle, buffer, sizeof buffer, 100), 0);
    FeedFullFrame(device, kept);
    ASSERT_EQ(DeviceRead(handle, buffer, sizeof buffer, kLong), 513);
    EXPECT_EQ(Bytes(buffer, buffer + 513), kept);
}

TEST_F(DeviceHandleTest, NullArgumentsChangeNothing)
{
    Open();
    const Bytes frame = MakeFrame(8, 3, 0x42);
    ASSERT_EQ(DeviceWrite(handle, frame.data(), 8, kLong), 1);
    ASSERT_TRUE(WaitForWrites(1));
    const Bytes received = MakeFrame(513, 5);
    FeedFullFrame(device, received);
    ASSERT_TRUE(WaitUntil([&] { return handle->inputReady.IsSet(); }));

    uint8_t buffer[513];
    struct Case {
        const char* name;
        int32_t (*call)(CDeviceHandle* h, uint8_t* buffer);
    } cases[] = {
        {"write, null handle", [](CDeviceHandle*, uint8_t* b) { return DeviceWrite(nullptr, b, 5, kLong); }},
        {"write, null bytes", [](CDeviceHandle* h, uint8_t*) { return DeviceWrite(h, nullptr, 5, kLong); }},
        {"read, null handle", [](CDeviceHandle*, uint8_t* b) { return DeviceRead(nullptr, b, 5, kLong); }},
        {"read, null buffer", [](CDeviceHandle* h, uint8_t*) { return DeviceRead(h, nullptr, 5, kLong); }},
        {"timing, null handle", [](CDeviceHandle*, uint8_t*) { return DeviceSetTiming(nullptr, 1, 2, 3); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.call(handle, buffer), 0);
        EXPECT_EQ(OutputFrame(), frame);
        EXPECT_TRUE(handle->outputFree.IsSet());
        EXPECT_TRUE(handle->inputReady.IsSet());
    }
    EXPECT_EQ(device.Writes().size(), 1u);
    EXPECT_TRUE(device.Controls().empty());
    // The received frame is still there for the next read.
    ASSERT_EQ(DeviceRead(handle, buffer, sizeof buffer, 0), 513);
    EXPECT_EQ(Bytes(buffer, buffer + 513), received);
}

TEST_F(DeviceHandleTest, SetTimingPausesAndSendsTheValues)
{
    Open();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceSetTiming(handle, 100, 100, 100), 1);
    EXPECT_GE(MsSince(start), 100);
    ASSERT_TRUE(WaitUntil([&] { return device.Controls().size() == 1; }));
    EXPECT_EQ(device.Controls()[0].setup[0], 0x42);
    EXPECT_EQ(device.Controls()[0].setup[1], 0x03);
    EXPECT_EQ(device.Controls()[0].data, (Bytes{0x64, 0x64, 0x64, 0x00}));
}

TEST_F(DeviceHandleTest, ATimingStillRunningAfterThePauseIsForgotten)
{
    device.SetCompletion(sim::Completion::Held);
    Open();
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(DeviceSetTiming(handle, 1, 2, 3), 1);
        EXPECT_GE(MsSince(start), 100);
        // The request lived in the call's frame; its transfer ending now must
        // not reach it (the address sanitizer build sees any such touch).
        ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Control) == 1; }));
        EXPECT_EQ(device.CompleteHeld(), 1u);
        Settle();
    }
    EXPECT_EQ(device.Controls().size(), 2u);
}

// The reconnection thread takes the engine away while the timing call pauses,
// and closing that engine takes longer than the pause: the transfer of the
// request ends (and the old engine finishes it) only after the call has
// returned and its frame has been overwritten.
TEST_F(DeviceHandleTest, AnEngineThatLeavesDuringTheTimingPauseNeverReachesTheRequestAfterwards)
{
    device.SetCompletion(sim::Completion::Held);
    device.HoldCancel(true);
    Open();
    strayCompletions.store(0);
    std::atomic<bool> returned{false};
    std::atomic<bool> over{false};
    std::thread caller([&] {
        EXPECT_EQ(DeviceSetTiming(handle, 1, 2, 3), 1);
        OverwriteStack();
        returned.store(true);
        // The thread and its stack stay until the old engine is gone.
        EXPECT_TRUE(WaitUntil([&] { return over.load(); }, 20000));
    });
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Control) == 1; }));
    // Stands in for the reconnection thread; the old engine's close stops
    // until the device lets its transfers go.
    std::thread reconnector([&] { handle->holder.Disconnect(); });
    EXPECT_TRUE(WaitUntil([&] { return returned.load(); }));
    device.HoldCancel(false);
    reconnector.join();
    over.store(true);
    caller.join();
    EXPECT_EQ(strayCompletions.load(), 0) << "the old engine completed the request after the call had returned";
    EXPECT_EQ(handle->holder.LinkState(), CDmxIoH::kDisconnected);
}

TEST_F(DeviceHandleTest, AnAddressThatIsNoLiveHandleIsRefusedUntouched)
{
    Open();
    EXPECT_TRUE(CDeviceHandle::IsLive(handle));
    // Far smaller than a handle: any use of it as one reads past its end,
    // which the address sanitizer build reports.
    uint64_t notAHandle = 0;
    CDeviceHandle* const bogus = reinterpret_cast<CDeviceHandle*>(&notAHandle);
    EXPECT_FALSE(CDeviceHandle::IsLive(bogus));
    uint8_t buffer[8] = {};
    EXPECT_EQ(DeviceWrite(bogus, buffer, sizeof buffer, kLong), 0);
    EXPECT_EQ(DeviceRead(bogus, buffer, sizeof buffer, kLong), 0);
    EXPECT_EQ(DeviceSetTiming(bogus, 1, 2, 3), 0);
    DeviceClose(bogus);
    EXPECT_EQ(CLibContext::OpenCount(), 1);
    EXPECT_TRUE(device.IsOpen());

    // A closed handle is no longer live (only its address is compared).
    CDeviceHandle* const closed = handle;
    DeviceClose(handle);
    handle = nullptr;
    EXPECT_FALSE(CDeviceHandle::IsLive(closed));
    EXPECT_EQ(CLibContext::OpenCount(), 0);
}

TEST_F(DeviceHandleTest, AHandleWithoutAnEngineAcceptsAndDropsFrames)
{
    ASSERT_TRUE(CLibContext::Acquire());
    CDeviceHandle* bare = CDeviceHandle::Create(CLibContext::Current());
    ASSERT_NE(bare, nullptr);
    const Bytes frame = MakeFrame(4, 1);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(DeviceWrite(bare, frame.data(), 4, 0), 1);
        EXPECT_TRUE(bare->outputFree.IsSet());
    }
    uint8_t buffer[16];
    EXPECT_EQ(DeviceRead(bare, buffer, sizeof buffer, 0), 0);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(DeviceSetTiming(bare, 100, 100, 100), 1);
    EXPECT_GE(MsSince(start), 100);
    // Input handed over before there is an engine waits in the holder.
    bare->RequeueInput();
    EXPECT_TRUE(bare->input.IsQueued());
    EXPECT_EQ(bare->holder.pendingInput.Head(), &bare->input);
    delete bare;
    CLibContext::Release();
    EXPECT_TRUE(device.Writes().empty());
}

}  // namespace
