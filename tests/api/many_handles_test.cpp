// Hundreds of interfaces of both classes open at once on the one worker,
// through the public calls: every handle takes a frame out and gives one back,
// and all of them close promptly. A watchdog ends the process if the run
// stalls, so that a worker that stops serving its devices fails the test
// instead of hanging it.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/wait.h"
#include "os/os_seams.h"
#include "sim/sim_file.h"
#include "sim/sim_usb.h"
#include "api_fixture.h"

namespace {

using apitest::Bytes;
using apitest::FeedFullFrame;
using apitest::MakeFrame;
using apitest::Stream;

constexpr int kUsbInterfaces = 128;
constexpr int kFileInterfaces = 128;
constexpr uint32_t kCallMs = 5000;
// The whole run, well inside a test case's time-out.
constexpr int kWatchdogSeconds = 45;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// USB interface n (1 to 128): identifier 5000 + n; file interface n: serial "F<n>".
std::string UsbPathOf(int n) { return "\\\\?\\sim#many#usb#" + std::to_string(n); }
std::string UsbIdOf(int n) { return std::to_string(5000 + n); }
std::string FileIdOf(int n) { return "F" + std::to_string(n); }

// Ends the process, saying why, unless disarmed within the time.
class Watchdog {
public:
    explicit Watchdog(int seconds)
        : thread_([this, seconds] {
              std::unique_lock<std::mutex> lock(mutex_);
              if (cv_.wait_for(lock, std::chrono::seconds(seconds), [&] { return done_; })) return;
              std::fprintf(stderr, "the handles did not finish within %d s: the worker stalled\n", seconds);
              std::fflush(stderr);
              std::_Exit(3);
          })
    {
    }
    ~Watchdog()
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            done_ = true;
        }
        cv_.notify_all();
        thread_.join();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool done_ = false;
    std::thread thread_;
};

common::FakeSystem attached;

class ManyHandlesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        sim::AllowManyOpenFiles();
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        for (int n = 1; n <= kUsbInterfaces; ++n) {
            devices.push_back(std::make_unique<sim::SimDevice>(UsbPathOf(n)));
            attached.classes[0].members.push_back(
                {Utf16(UsbPathOf(n)), Utf16("USB\\VID_0000&PID_0000\\" + UsbIdOf(n)), false, u""});
        }
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        CloseAll();
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    // Closes every handle still open; the slowest close, ms.
    double CloseAll()
    {
        double slowest = 0;
        for (VexaHandle& h : handles) {
            const auto start = std::chrono::steady_clock::now();
            Vexa_Close(h);
            h = nullptr;
            slowest = std::max(
                slowest, std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        }
        return slowest;
    }

    // A frame of its own for handle i and round r.
    static Bytes FrameOf(size_t i, int round) { return MakeFrame(513, static_cast<uint8_t>(i * 3 + round)); }

    Watchdog watchdog{kWatchdogSeconds};
    sim::Installed installed;
    sim::FileInstalled files;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    std::vector<std::unique_ptr<sim::FilePeer>> peers;
    // USB handles first (index n - 1), then the file-class ones.
    std::vector<VexaHandle> handles;
};

TEST_F(ManyHandlesTest, EveryOneOfManyHandlesOfBothClassesWritesReadsAndClosesPromptly)
{
    for (int n = 1; n <= kUsbInterfaces; ++n) {
        handles.push_back(Vexa_OpenIDA(UsbIdOf(n).c_str()));
        ASSERT_NE(handles.back(), nullptr) << "USB interface " << n;
    }
    for (int n = 1; n <= kFileInterfaces; ++n) {
        // Each peer is opened as soon as it is listed.
        peers.push_back(std::make_unique<sim::FilePeer>());
        ASSERT_TRUE(peers.back()->Create()) << "file interface " << n;
        attached.classes[1].members.push_back(
            {Utf16(peers.back()->path), Utf16("ROOT\\VEXAFILE\\" + std::to_string(n)), true, Utf16(FileIdOf(n))});
        handles.push_back(Vexa_OpenIDA(FileIdOf(n).c_str()));
        ASSERT_NE(handles.back(), nullptr) << "file interface " << n;
    }

    // Two rounds: a frame out on every handle, checked at every device, then
    // a frame in on every device, read from every handle.
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        for (size_t i = 0; i < handles.size(); ++i) {
            const Bytes frame = FrameOf(i, round);
            ASSERT_EQ(Vexa_Write(handles[i], frame.data(), 513, kCallMs), 1) << "handle " << i;
        }
        for (size_t i = 0; i < devices.size(); ++i) {
            ASSERT_TRUE(WaitUntil([&] { return devices[i]->Writes().size() == static_cast<size_t>(round) + 1; },
                                  static_cast<int>(kCallMs)))
                << "USB interface " << i + 1 << " received " << devices[i]->Writes().size();
            EXPECT_EQ(devices[i]->Writes().back(), Stream(FrameOf(i, round))) << "USB interface " << i + 1;
        }
        for (size_t k = 0; k < peers.size(); ++k) {
            uint8_t buffer[1024];
            const int32_t n = peers[k]->Receive(buffer, sizeof buffer, kCallMs);
            ASSERT_EQ(n, 513) << "file interface " << k + 1;
            EXPECT_EQ(Bytes(buffer, buffer + n), FrameOf(devices.size() + k, round)) << "file interface " << k + 1;
        }

        // Frames in: every USB device is fed before any is read, so that many
        // completions are ready at once.
        for (size_t i = 0; i < devices.size(); ++i) FeedFullFrame(*devices[i], FrameOf(i, round + 10));
        for (size_t k = 0; k < peers.size(); ++k) {
            const Bytes frame = FrameOf(devices.size() + k, round + 10);
            ASSERT_TRUE(peers[k]->Send(frame.data(), 513, kCallMs)) << "file interface " << k + 1;
        }
        for (size_t i = 0; i < handles.size(); ++i) {
            uint8_t buffer[513] = {};
            ASSERT_EQ(Vexa_Read(handles[i], buffer, 513, kCallMs), 513) << "handle " << i;
            EXPECT_EQ(Bytes(buffer, buffer + 513), FrameOf(i, round + 10)) << "handle " << i;
        }
    }

    const double slowest = CloseAll();
    EXPECT_LT(slowest, 2000.0) << "a close took " << slowest << " ms";
    EXPECT_EQ(CLibContext::OpenCount(), 0);
}

}  // namespace
