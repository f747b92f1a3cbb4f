// Many emulated USB interfaces open at once through libusb and usbfs, all
// served by the library's one worker and one USB event thread: every handle
// sends a frame and receives one, and every handle closes promptly.
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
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

// The emulated nodes answer poll() as usbfs nodes do, ready only with a
// finished transfer (usbfs_poll.h), so libusb's event handling, which holds
// its list of open devices while it reaps, reaps only the interfaces that
// have something for it, and opens and closes do not wait behind it. The
// count is what the emulation carries: umockdev's preload keeps at most 50
// emulated device descriptors open in a process (the 51st open overflows its
// table); 48 take about 2.3 s for the whole case, natively and under both
// sanitizers. Hundreds of handles on one worker are exercised with the
// simulated interface and under Wine.
constexpr int kInterfaces = 48;
constexpr int kRounds = 2;
constexpr uint32_t kCallMs = 10000;

std::string SerialOf(int n) { return std::to_string(6100 + n); }
// A frame of its own for handle i and round r.
Bytes FrameOf(size_t i, int round) { return MakeFrame(513, static_cast<uint8_t>(i * 3 + round)); }

TEST(ManyUsbInterfacesTest, AsManyEmulatedInterfacesAsTheEmulationCarriesStreamBothWaysAndClosePromptly)
{
    umock::Testbed bed;
    std::vector<umock::UsbfsInterface*> devices;
    for (int n = 1; n <= kInterfaces; ++n) {
        // Bus 1 has device numbers 1 to 127; the interfaces take 2 and on.
        devices.push_back(bed.AddUsb({"1-" + std::to_string(n), static_cast<uint32_t>(n + 1), SerialOf(n)}));
        ASSERT_NE(devices.back(), nullptr) << "interface " << n;
    }
    std::vector<VexaHandle> handles;
    for (int n = 1; n <= kInterfaces; ++n) {
        handles.push_back(Vexa_OpenIDA(SerialOf(n).c_str()));
        ASSERT_NE(handles.back(), nullptr) << "interface " << n;
    }

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        std::vector<size_t> before;
        for (umock::UsbfsInterface* d : devices) before.push_back(d->Writes().size());
        for (size_t i = 0; i < handles.size(); ++i) {
            const Bytes frame = FrameOf(i, round);
            ASSERT_EQ(Vexa_Write(handles[i], frame.data(), 513, kCallMs), 1) << "handle " << i;
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            ASSERT_TRUE(WaitUntil([&] { return devices[i]->Writes().size() > before[i]; }, kCallMs))
                << "interface " << i + 1;
            EXPECT_EQ(devices[i]->Writes()[before[i]], Stream(FrameOf(i, round))) << "interface " << i + 1;
        }
        // Every device sends before any handle reads.
        for (size_t i = 0; i < devices.size(); ++i) FeedFullFrame(*devices[i], FrameOf(i, round + 10));
        for (size_t i = 0; i < handles.size(); ++i) {
            uint8_t buffer[513] = {};
            ASSERT_EQ(Vexa_Read(handles[i], buffer, 513, kCallMs), 513) << "handle " << i;
            EXPECT_EQ(Bytes(buffer, buffer + 513), FrameOf(i, round + 10)) << "handle " << i;
        }
    }

    double slowest = 0;
    for (VexaHandle& h : handles) {
        const auto start = std::chrono::steady_clock::now();
        Vexa_Close(h);
        h = nullptr;
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_LT(slowest, 2000.0) << "a close took " << slowest << " ms";
}

}  // namespace
