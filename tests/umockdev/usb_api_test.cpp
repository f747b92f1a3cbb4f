// The public API against an emulated USB interface: libusb drives the
// device node, the simulated interface answers at the usbfs level. Frames
// leave as packet streams on OUT 0x02, IN packets come back through reads,
// timing values arrive as vendor control transfers, a stall is cleared and
// the stream goes on, an unplugged device lets every call return, and
// opening and closing leaves no thread or open file behind.
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "testbed.h"
#include "umock_helpers.h"

namespace {

using umock::Bytes;
using umock::FeedFullFrame;
using umock::MakeFrame;
using umock::Stream;
using umock::WaitUntil;

constexpr uint32_t kFrame = 513;

bool Contains(const std::vector<Bytes>& writes, const Bytes& stream)
{
    for (const Bytes& w : writes) {
        if (w == stream) return true;
    }
    return false;
}

uint32_t TimingsWith(const std::vector<umock::ControlRecord>& controls, const Bytes& data)
{
    uint32_t n = 0;
    for (const umock::ControlRecord& c : controls) {
        if (c.setup[0] == 0x42 && c.setup[1] == 0x03 && c.data == data) ++n;
    }
    return n;
}

long long MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

class UsbApiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        device = bed.AddUsb({"1-1", 2, "2468"});
        bed.AddUsb({"1-2", 4, "4321", false});  // listed, but its node is missing
        // umockdev connects its preload to the testbed on first use and
        // keeps those sockets: one open and close first, so that the
        // baseline holds them.
        Vexa_Close(Vexa_OpenIDA("2468"));
        threads = umock::Settled(umock::ThreadCount);
        fds = umock::Settled(umock::FdCount);
    }
    void TearDown() override
    {
        Vexa_Close(handle);
        EXPECT_TRUE(umock::ThreadCountFallsTo(threads)) << "a thread outlived the last close";
        if (countFiles) {
            EXPECT_TRUE(WaitUntil([&] { return umock::FdCount() <= fds; })) << "an open file outlived the last close";
        }
    }

    void Open()
    {
        handle = Vexa_OpenIDA("2468");
        ASSERT_NE(handle, nullptr);
        // Reads are in flight once the engine runs.
        ASSERT_TRUE(WaitUntil([&] { return device->InFlight(umock::kInEndpoint) > 0; }));
    }

    umock::Testbed bed;
    umock::UsbfsInterface* device = nullptr;
    size_t threads = 0;
    size_t fds = 0;
    bool countFiles = true;
    VexaHandle handle = nullptr;
};

TEST_F(UsbApiTest, AnInterfaceWhoseNodeIsMissingDoesNotOpenAndLeavesNoThread)
{
    // umockdev's preload itself keeps two sockets for every failed open() of
    // a path under /dev, so open files are not counted here.
    countFiles = false;
    const size_t claims = device->Claims();
    const std::u16string wide = u"4321";
    EXPECT_EQ(Vexa_OpenIDW(reinterpret_cast<const VexaChar16*>(wide.c_str())), nullptr);
    EXPECT_TRUE(umock::ThreadCountFallsTo(threads)) << "the failed open left its worker running";
    EXPECT_EQ(Vexa_OpenIDA("4321"), nullptr);
    EXPECT_TRUE(umock::ThreadCountFallsTo(threads));
    EXPECT_EQ(device->Claims(), claims) << "the served device was not touched";
}

TEST_F(UsbApiTest, FramesArriveAsTheirPacketStreamsOnTheOutEndpoint)
{
    Open();
    // Lengths around the group and packet bounds, up to a full frame.
    const uint32_t lengths[] = {1, 8, 9, 56, 57, 200, kFrame};
    uint8_t seed = 1;
    for (uint32_t n : lengths) {
        SCOPED_TRACE("frame of " + std::to_string(n));
        const Bytes frame = MakeFrame(n, seed++);
        const size_t before = device->Writes().size();
        ASSERT_EQ(Vexa_Write(handle, frame.data(), n, 5000), 1);
        ASSERT_TRUE(WaitUntil([&] { return device->Writes().size() > before; }));
        EXPECT_EQ(device->Writes()[before], Stream(frame));
    }
}

TEST_F(UsbApiTest, InPacketsComeBackThroughRead)
{
    Open();
    for (uint8_t seed : std::initializer_list<uint8_t>{3, 4}) {
        const Bytes frame = MakeFrame(kFrame, seed);
        FeedFullFrame(*device, frame);
        Bytes received(kFrame);
        ASSERT_EQ(Vexa_Read(handle, received.data(), kFrame, 5000), static_cast<int>(kFrame)) << int(seed);
        EXPECT_EQ(received, frame) << int(seed);
    }
}

TEST_F(UsbApiTest, TimingValuesReachTheDeviceAsVendorControlTransfers)
{
    Open();
    const int32_t values[3][3] = {{100, 100, 100}, {1, 2, 3}, {250, 0, 77}};
    for (const auto& v : values) EXPECT_EQ(Vexa_SetTiming(handle, v[0], v[1], v[2]), 1);
    ASSERT_TRUE(WaitUntil([&] { return device->Controls().size() >= 3; }));
    const std::vector<umock::ControlRecord> controls = device->Controls();
    ASSERT_EQ(controls.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const umock::ControlRecord& c = controls[i];
        EXPECT_EQ(c.setup[0], 0x42) << "host to device, vendor, endpoint";
        EXPECT_EQ(c.setup[1], 0x03);
        EXPECT_EQ(c.setup[6] | (c.setup[7] << 8), 4);
        EXPECT_EQ(c.data, (Bytes{uint8_t(values[i][0]), uint8_t(values[i][1]), uint8_t(values[i][2]), 0}));
    }
}

// One stalled transfer per pipe; what follows it must get through.
struct StallCase {
    const char* name;
    uint8_t endpoint;
    bool haltCleared;  // the pipe asked for its stall to be cleared
};

TEST_F(UsbApiTest, AStalledTransferIsClearedAndTheStreamGoesOn)
{
    Open();
    const StallCase cases[] = {
        {"IN", umock::kInEndpoint, true},
        {"OUT", umock::kOutEndpoint, true},
        {"control", umock::kControlEndpoint, false},
    };
    uint8_t seed = 10;
    for (const StallCase& c : cases) {
        SCOPED_TRACE(c.name);
        device->Stall(c.endpoint);
        if (c.endpoint == umock::kInEndpoint) {
            const Bytes frame = MakeFrame(kFrame, seed++);
            FeedFullFrame(*device, frame);
            Bytes received(kFrame);
            ASSERT_EQ(Vexa_Read(handle, received.data(), kFrame, 5000), static_cast<int>(kFrame));
            EXPECT_EQ(received, frame);
        } else if (c.endpoint == umock::kOutEndpoint) {
            const Bytes stalled = MakeFrame(100, seed++);
            const Bytes next = MakeFrame(100, seed++);
            ASSERT_EQ(Vexa_Write(handle, stalled.data(), 100, 5000), 1);
            ASSERT_EQ(Vexa_Write(handle, next.data(), 100, 5000), 1);
            ASSERT_TRUE(WaitUntil([&] { return Contains(device->Writes(), Stream(next)); }));
            EXPECT_FALSE(Contains(device->Writes(), Stream(stalled)));
        } else {
            EXPECT_EQ(Vexa_SetTiming(handle, 9, 9, 9), 1);
            EXPECT_EQ(Vexa_SetTiming(handle, 8, 8, 8), 1);
            ASSERT_TRUE(WaitUntil([&] { return TimingsWith(device->Controls(), {8, 8, 8, 0}) == 1; }));
            EXPECT_EQ(TimingsWith(device->Controls(), {9, 9, 9, 0}), 0u);
        }
        const std::vector<uint8_t> halts = device->ClearedHalts();
        const bool cleared = std::find(halts.begin(), halts.end(), c.endpoint) != halts.end();
        EXPECT_EQ(cleared, c.haltCleared);
    }
}

TEST_F(UsbApiTest, AnUnpluggedDeviceLetsEveryCallReturnAndCloses)
{
    Open();
    const Bytes frame = MakeFrame(kFrame, 20);
    ASSERT_EQ(Vexa_Write(handle, frame.data(), kFrame, 5000), 1);
    ASSERT_TRUE(WaitUntil([&] { return !device->Writes().empty(); }));
    device->Unplug();
    EXPECT_EQ(device->InFlight(umock::kInEndpoint), 0u) << "the reads in flight ended";

    // Each call ends on its own time-out at the latest; none waits for the
    // gone device.
    Bytes buffer(kFrame);
    const std::function<void()> calls[] = {
        [&] { Vexa_Write(handle, frame.data(), kFrame, 1000); },
        [&] { Vexa_Write(handle, frame.data(), kFrame, 1000); },
        [&] { EXPECT_EQ(Vexa_Read(handle, buffer.data(), kFrame, 1000), 0); },
        [&] { EXPECT_EQ(Vexa_SetTiming(handle, 1, 2, 3), 1); },
    };
    for (const auto& call : calls) {
        const auto start = std::chrono::steady_clock::now();
        call();
        EXPECT_LT(MsSince(start), 5000);
    }
    const auto start = std::chrono::steady_clock::now();
    Vexa_Close(handle);
    handle = nullptr;
    EXPECT_LT(MsSince(start), 5000);
}

TEST_F(UsbApiTest, OpenAndCloseCyclesLeaveNothingBehind)
{
    const Bytes frame = MakeFrame(24, 30);
    const size_t claims = device->Claims();
    for (int cycle = 0; cycle < 100; ++cycle) {
        SCOPED_TRACE(cycle);
        handle = Vexa_OpenIDA("2468");
        ASSERT_NE(handle, nullptr);
        ASSERT_EQ(Vexa_Write(handle, frame.data(), 24, 5000), 1);
        Vexa_Close(handle);
        handle = nullptr;
        ASSERT_TRUE(umock::ThreadCountFallsTo(threads));
    }
    EXPECT_EQ(device->Claims() - claims, 100u) << "every cycle opened the device itself";
}

}  // namespace
