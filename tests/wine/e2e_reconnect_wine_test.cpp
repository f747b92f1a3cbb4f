// A first-class interface unplugged (the simulated winusb.dll fails its
// transfers and its registration leaves SetupAPI) and registered and plugged
// in again: the handle of VexaLib.dll waits, opens it again by itself, sends
// the timing values and the latest frame again and reads again; another
// interface is not taken for it, and a close while it waits is prompt.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"
#include "common/wait.h"
#include "e2e_fixture.h"

namespace winetest {
namespace {

using common::MakeFrame;
using common::Stream;
using Clock = std::chrono::steady_clock;

constexpr int kReturnMs = 1000;
constexpr int kNoticeMs = 5000;
constexpr long long kPromptMs = 1000;

long long MsSince(Clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
}

class E2eReconnectWineTest : public E2eWineTest {
protected:
    // Registers the interface and plugs a simulated device in at its path;
    // the device's number.
    int Plug(const std::wstring& instanceId)
    {
        RegisteredInterface* added = Register(instanceId, kFirstClass);
        if (added == nullptr) return 0;
        path = added->path;
        return sim.plug(DeviceFileOf(path).c_str());
    }
    // Unplugs the device and takes its registration away.
    void Unplug(int device)
    {
        ASSERT_TRUE(sim.unplug(device));
        Unregister(path);
    }
    VexaStatus Status(VexaHandle handle)
    {
        VexaStatus status;
        std::memset(&status, 0, sizeof status);
        status.size = sizeof status;
        EXPECT_EQ(dll.getStatus(handle, &status), 1);
        return status;
    }
    bool WaitState(VexaHandle handle, uint32_t state, int limitMs)
    {
        return WaitUntil([&] { return Status(handle).state == state; }, limitMs, 5);
    }
    bool LastWriteIs(int device, const std::vector<uint8_t>& frame)
    {
        const uint32_t n = sim.writeCount(device);
        return n != 0 && Received(device, n - 1) == Stream(frame);
    }

    std::wstring path;
};

TEST_F(E2eReconnectWineTest, TheHandleTakesItsInterfaceBackAlone)
{
    const std::wstring instanceId = L"USB\\VID_1234&PID_5678&E2E_RECONNECT\\5761";
    int device = Plug(instanceId);
    ASSERT_NE(device, 0);
    const VexaHandle handle = OpenA("5761");
    ASSERT_NE(handle, nullptr);
    ASSERT_EQ(dll.setTiming(handle, 11, 22, 33), 1);
    const std::vector<uint8_t> first = MakeFrame(513, 1);
    ASSERT_EQ(dll.write(handle, first.data(), 513, 1000), 1);
    ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(device, first); }, 5000, 5));

    Unplug(device);
    ASSERT_TRUE(WaitState(handle, VEXA_STATE_DISCONNECTED, kNoticeMs)) << "the loss was not noticed";
    const std::vector<uint8_t> latest = MakeFrame(513, 2);
    EXPECT_EQ(dll.write(handle, latest.data(), 513, 1000), 1);
    uint8_t buffer[513];
    EXPECT_EQ(dll.read(handle, buffer, sizeof buffer, 50), 0);

    // Another interface arrives: not taken.
    const int other = Plug(L"USB\\VID_1234&PID_5678&E2E_RECONNECT\\5762");
    ASSERT_NE(other, 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(600));
    EXPECT_EQ(Status(handle).state, VEXA_STATE_DISCONNECTED);
    EXPECT_FALSE(sim.isOpen(other));

    const auto replug = Clock::now();
    device = Plug(instanceId);
    ASSERT_NE(device, 0);
    ASSERT_TRUE(WaitUntil([&] { return LastWriteIs(device, latest); }, kReturnMs, 2))
        << "the latest frame did not come";
    const long long tookMs = MsSince(replug);
    std::printf("replug to first frame under Wine: %lld ms\n", tookMs);
    RecordProperty("replug_to_frame_ms", static_cast<int>(tookMs));
    ASSERT_GE(sim.controlCount(device), 1u);
    uint8_t setup[8];
    uint8_t data[8] = {};
    EXPECT_EQ(sim.control(device, 0, setup, data, sizeof data), 4u);
    EXPECT_EQ(std::vector<uint8_t>(data, data + 4), (std::vector<uint8_t>{11, 22, 33, 0}));

    const std::vector<uint8_t> in = MakeFrame(513, 3);
    const std::vector<uint8_t> stream = Stream(in);
    for (size_t at = 0; at < stream.size(); at += 64) {
        const size_t end = at + 64 < stream.size() ? at + 64 : stream.size();
        sim.FeedIn(device, std::vector<uint8_t>(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                                stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
    ASSERT_EQ(dll.read(handle, buffer, sizeof buffer, 2000), 513);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 513), in);
    const VexaStatus status = Status(handle);
    EXPECT_EQ(status.state, VEXA_STATE_RUNNING);
    EXPECT_EQ(status.reconnections, 1u);
    EXPECT_STREQ(status.identifier, "5761");
    EXPECT_FALSE(sim.isOpen(other));

    // Gone again, and closed while it waits.
    Unplug(device);
    ASSERT_TRUE(WaitState(handle, VEXA_STATE_DISCONNECTED, kNoticeMs));
    const auto start = Clock::now();
    Close(handle);
    EXPECT_LT(MsSince(start), kPromptMs);
}

}  // namespace
}  // namespace winetest
