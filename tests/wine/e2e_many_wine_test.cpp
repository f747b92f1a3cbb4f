// A hundred interfaces of both classes through the DLL at once: half are
// devices of the simulated winusb.dll, half pipe servers of the test, all
// registered with SetupAPI and open together on the library's one worker.
// Frames go out on every handle and come back in on every handle, round after
// round, and then every handle closes promptly.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "common/frames.h"
#include "e2e_fixture.h"

namespace winetest {
namespace {

using common::MakeFrame;
using common::Packets;
using common::Stream;

constexpr int kRounds = 3;
constexpr int kCallMs = 10000;

std::wstring UsbInstance(int n) { return L"USB\\VID_1234&PID_5678&E2E_HUNDRED\\" + std::to_wstring(8100 + n); }
std::string UsbId(int n) { return std::to_string(8100 + n); }
std::string PipeId(int n) { return "E2E-MANY-" + std::to_string(n); }

// A frame of its own for handle i and round r.
std::vector<uint8_t> FrameOf(size_t i, int round) { return MakeFrame(513, static_cast<uint8_t>(i * 5 + round)); }

// Interfaces of each class: 50, or VEXA_E2E_MANY_PER_CLASS (1 to 50). The
// test command's x86 flavour runs the case smaller (tests/run_all.sh says
// why); the x64 flavour runs it whole.
int PerClass()
{
    const char* text = std::getenv("VEXA_E2E_MANY_PER_CLASS");
    const int n = text != nullptr ? std::atoi(text) : 0;
    return n >= 1 && n <= 50 ? n : 50;
}

using E2eManyWineTest = E2eWineTest;

TEST_F(E2eManyWineTest, AHundredInterfacesOfBothClassesStreamBothWaysAndClosePromptly)
{
    const int usbInterfaces = PerClass();
    const int pipeInterfaces = usbInterfaces;
    std::vector<int> devices;
    std::vector<PipeDevice*> pipes;
    std::vector<VexaHandle> handles;  // USB first (index n - 1), then the pipes
    for (int n = 1; n <= usbInterfaces; ++n) {
        devices.push_back(PlugUsb(UsbInstance(n)));
        ASSERT_NE(devices.back(), 0) << "USB interface " << n;
    }
    for (int n = 1; n <= pipeInterfaces; ++n) {
        const std::wstring serial = Wide(PipeId(n));
        pipes.push_back(AddPipe(L"ROOT\\VEXA_E2E_HUNDRED\\" + std::to_wstring(n), serial.c_str()));
        ASSERT_NE(pipes.back(), nullptr) << "pipe interface " << n;
    }
    for (int n = 1; n <= usbInterfaces; ++n) {
        handles.push_back(OpenA(UsbId(n)));
        ASSERT_NE(handles.back(), nullptr) << "USB interface " << n;
    }
    for (int n = 1; n <= pipeInterfaces; ++n) {
        handles.push_back(OpenA(PipeId(n)));
        ASSERT_NE(handles.back(), nullptr) << "pipe interface " << n;
        ASSERT_TRUE(pipes[static_cast<size_t>(n - 1)]->WaitConnected(kCallMs)) << "pipe interface " << n;
    }

    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        // Out: a frame on every handle before any device is looked at.
        std::vector<uint32_t> before;
        for (int device : devices) before.push_back(sim.writeCount(device));
        for (size_t i = 0; i < handles.size(); ++i) {
            const std::vector<uint8_t> frame = FrameOf(i, round);
            ASSERT_EQ(dll.write(handles[i], frame.data(), 513, kCallMs), 1) << "handle " << i;
        }
        for (size_t d = 0; d < devices.size(); ++d) {
            ASSERT_TRUE(WaitUntil([&] { return sim.writeCount(devices[d]) == before[d] + 1; }, kCallMs))
                << "USB interface " << d + 1;
            EXPECT_EQ(Received(devices[d], before[d]), Stream(FrameOf(d, round))) << "USB interface " << d + 1;
        }
        for (size_t p = 0; p < pipes.size(); ++p) {
            std::vector<uint8_t> message;
            ASSERT_TRUE(pipes[p]->ReadMessage(&message, kCallMs)) << "pipe interface " << p + 1;
            EXPECT_EQ(message, FrameOf(devices.size() + p, round)) << "pipe interface " << p + 1;
        }

        // In: every device sends before any handle reads.
        for (size_t d = 0; d < devices.size(); ++d) {
            for (const auto& packet : Packets(Stream(FrameOf(d, round + 10)))) sim.FeedIn(devices[d], packet);
        }
        for (size_t p = 0; p < pipes.size(); ++p) {
            ASSERT_TRUE(pipes[p]->WriteMessage(FrameOf(devices.size() + p, round + 10), kCallMs))
                << "pipe interface " << p + 1;
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            uint8_t buffer[513] = {};
            ASSERT_EQ(dll.read(handles[i], buffer, 513, kCallMs), 513) << "handle " << i;
            EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 513), FrameOf(i, round + 10)) << "handle " << i;
        }
    }

    double slowest = 0;
    for (VexaHandle handle : handles) {
        const auto start = std::chrono::steady_clock::now();
        Close(handle);
        slowest = std::max(slowest,
                           std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    EXPECT_LT(slowest, 2000.0) << "a close took " << slowest << " ms";
    for (size_t d = 0; d < devices.size(); ++d) EXPECT_FALSE(sim.isOpen(devices[d])) << "USB interface " << d + 1;
}

}  // namespace
}  // namespace winetest
