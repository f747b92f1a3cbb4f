// An emulated USB interface that is unplugged (its transfers end, its device
// leaves sysfs and the udev database) and plugged in again at a new device
// number with the same serial: the handle reports that it waits, opens the
// interface again by itself with the real libudev and libusb code, sends the
// timing values and the latest frame again and reads again; another interface
// is not taken for it, a close while it waits is prompt, and unplug/replug
// cycles leave no thread behind.
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>

#include "testbed.h"
#include "umock_helpers.h"

namespace {

using umock::Bytes;
using umock::FeedFullFrame;
using umock::MakeFrame;
using umock::Stream;
using umock::WaitUntil;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrame = 513;
constexpr int kReturnMs = 1000;
constexpr int kNoticeMs = 3000;
constexpr long long kPromptMs = 500;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

uint32_t StateOf(VexaHandle handle)
{
    VexaStatus status;
    std::memset(&status, 0, sizeof status);
    status.size = sizeof status;
    if (Vexa_GetStatus(handle, &status) != 1) return 0;
    return status.state;
}

bool LastWriteIs(umock::UsbfsInterface* device, const Bytes& frame)
{
    const auto writes = device->Writes();
    return !writes.empty() && writes.back() == Stream(frame);
}

class UsbReconnectTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = bed.AddUsb({"1-1", 2, "2468"});
        Vexa_Close(Vexa_OpenIDA("2468"));
        threads = umock::Settled(umock::ThreadCount);
    }
    void TearDown() override
    {
        Vexa_Close(handle);
        EXPECT_TRUE(umock::ThreadCountFallsTo(threads)) << "a thread outlived the last close";
    }

    // Unplugs the device and waits until the handle says so.
    void Unplug()
    {
        device->Unplug();
        bed.RemoveUsb("1-1");
        ASSERT_TRUE(WaitUntil([&] { return StateOf(handle) == VEXA_STATE_DISCONNECTED; }, kNoticeMs))
            << "the loss was not noticed";
    }
    // Plugs it in again at the next device number.
    void Replug() { device = bed.AddUsb({"1-1", ++devnum, "2468"}); }

    umock::Testbed bed;
    umock::UsbfsInterface* device = nullptr;
    uint32_t devnum = 2;
    VexaHandle handle = nullptr;
    size_t threads = 0;
};

TEST_F(UsbReconnectTest, TheHandleTakesItsInterfaceBackAlone)
{
    handle = Vexa_OpenIDA("2468");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(Vexa_SetTiming(handle, 7, 8, 9), 1);
    const Bytes first = MakeFrame(kFrame, 1);
    ASSERT_EQ(Vexa_Write(handle, first.data(), kFrame, 5000), 1);
    ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(device, first); }));

    Unplug();
    const Bytes latest = MakeFrame(kFrame, 2);
    EXPECT_EQ(Vexa_Write(handle, latest.data(), kFrame, 1000), 1);
    Bytes buffer(kFrame);
    EXPECT_EQ(Vexa_Read(handle, buffer.data(), kFrame, 50), 0);

    // Another interface arrives: not taken.
    umock::UsbfsInterface* other = bed.AddUsb({"1-3", 40, "9999"});
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(StateOf(handle), VEXA_STATE_DISCONNECTED);
    EXPECT_EQ(other->Claims(), 0u);

    const auto replug = Clock::now();
    Replug();
    ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(device, latest); }, kReturnMs)) << "the latest frame did not come";
    const long long tookMs = MsSince(replug);
    std::printf("replug to first frame at the emulated interface: %lld ms\n", tookMs);
    RecordProperty("replug_to_frame_ms", static_cast<int>(tookMs));
    ASSERT_FALSE(device->Controls().empty());
    EXPECT_EQ(device->Controls().front().data, (Bytes{7, 8, 9, 0})) << "timing values before the frame";
    EXPECT_TRUE(WaitUntil([&] { return StateOf(handle) == VEXA_STATE_RUNNING; }, kReturnMs));

    const Bytes in = MakeFrame(kFrame, 3);
    FeedFullFrame(*device, in);
    ASSERT_EQ(Vexa_Read(handle, buffer.data(), kFrame, 2000), static_cast<int>(kFrame));
    EXPECT_EQ(buffer, in);

    VexaStatus status;
    status.size = sizeof status;
    ASSERT_EQ(Vexa_GetStatus(handle, &status), 1);
    EXPECT_STREQ(status.identifier, "2468");
    EXPECT_EQ(status.reconnections, 1u);
    EXPECT_EQ(other->Claims(), 0u);
}

TEST_F(UsbReconnectTest, AClosedWaitIsPromptAndCyclesKeepWorking)
{
    handle = Vexa_OpenIDA("2468");
    ASSERT_NE(handle, nullptr);
    for (int cycle = 0; cycle < 10; ++cycle) {
        SCOPED_TRACE(cycle);
        Unplug();
        const Bytes frame = MakeFrame(kFrame, static_cast<uint8_t>(cycle));
        ASSERT_EQ(Vexa_Write(handle, frame.data(), kFrame, 1000), 1);
        Replug();
        ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(device, frame); }, kReturnMs));
    }
    Unplug();
    const auto start = Clock::now();
    Vexa_Close(handle);
    handle = nullptr;
    EXPECT_LT(MsSince(start), kPromptMs);
}

}  // namespace
