// Long runs over the simulated interface, through the public calls: many
// open and close cycles, many unplugs while streaming, and many threads on
// many handles at once. Not part of the test command: tools/soak.sh builds
// and runs them (under AddressSanitizer with LeakSanitizer and under
// ThreadSanitizer) and collects the FIGURE lines they print. Sizes come from
// the environment (VEXA_SOAK_CYCLES, VEXA_SOAK_UNPLUGS, VEXA_SOAK_SECONDS).
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/frames.h"
#include "common/soak.h"
#include "common/soak_unplug.h"
#include "common/wait.h"
#include "os/os_seams.h"
#include "sim/sim_usb.h"

namespace {

using common::Bytes;
using common::FeedFullFrame;
using common::MakeFrame;
using common::Stream;

constexpr int kInterfaces = 12;

// Interface n (1 to 12): path "\\?\sim#soak#usb#n", identifier 1000 + n.
std::string PathOf(int n) { return "\\\\?\\sim#soak#usb#" + std::to_string(n); }
std::string IdOf(int n) { return std::to_string(1000 + n); }

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

common::FakeSystem attached;

class SoakTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        for (int n = 1; n <= kInterfaces; ++n) {
            attached.classes[0].members.push_back(
                {Utf16(PathOf(n)), Utf16("USB\\VID_0000&PID_0000\\" + IdOf(n)), false, u""});
        }
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    sim::Installed installed;
};

TEST_F(SoakTest, OpenCloseCyclesReturnToTheBaseline)
{
    const long cycles = soak::Parameter("VEXA_SOAK_CYCLES", 10000);
    sim::SimDevice device(PathOf(1));
    // One cycle first: whatever the process sets up once is then in place.
    Vexa_Close(Vexa_OpenIDA("1001"));
    const size_t threads = soak::ThreadIds().size();
    const size_t files = soak::OpenFiles();
    const Bytes frame = MakeFrame(24, 1);
    double worstOpen = 0, worstClose = 0;
    const auto start = std::chrono::steady_clock::now();
    for (long i = 0; i < cycles; ++i) {
        VexaHandle handle = nullptr;
        worstOpen = std::max(worstOpen, soak::TimedMs([&] { handle = Vexa_OpenIDA("1001"); }));
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        ASSERT_EQ(Vexa_Write(handle, frame.data(), 24, 1000), 1);
        worstClose = std::max(worstClose, soak::TimedMs([&] { Vexa_Close(handle); }));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // The last close joined the worker: no thread or descriptor is left.
    EXPECT_EQ(soak::ThreadIds().size(), threads);
    EXPECT_EQ(soak::OpenFiles(), files);
    soak::Figure("open_close.cycles", static_cast<double>(cycles), "");
    soak::Figure("open_close.per_cycle", 1000.0 * seconds / static_cast<double>(cycles), "ms");
    soak::Figure("open_close.worst_open", worstOpen, "ms");
    soak::Figure("open_close.worst_close", worstClose, "ms");
    soak::Figure("open_close.threads_after_minus_before",
                 static_cast<double>(soak::ThreadIds().size()) - static_cast<double>(threads), "");
    soak::Figure("open_close.files_after_minus_before",
                 static_cast<double>(soak::OpenFiles()) - static_cast<double>(files), "");
}

TEST_F(SoakTest, UnplugWhileStreaming)
{
    const long cycles = soak::Parameter("VEXA_SOAK_UNPLUGS", 1000);
    soak::UnplugSummary summary;
    const Bytes given = MakeFrame(513, 7);
    for (long i = 0; i < cycles; ++i) {
        // A fresh device each time: an unplugged one never opens again.
        auto device = std::make_unique<sim::SimDevice>(PathOf(1));
        const std::set<long> before = soak::ThreadIds();
        VexaHandle handle = Vexa_OpenIDA("1001");
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        const std::set<long> library = soak::NewThreads(before, soak::ThreadIds());
        summary.Add(soak::UnplugWhileStreaming(
            handle, library, [&] { FeedFullFrame(*device, given); }, [&] { device->Unplug(); }));
        ASSERT_EQ(CLibContext::Current(), nullptr) << "cycle " << i;
    }
    summary.Print("unplug.simulated");
    EXPECT_LT(summary.worst.worstOverrunMs, 1000.0);
    EXPECT_LT(summary.worst.closeMs, 5000.0);
    EXPECT_LT(100.0 * summary.cpuSum / static_cast<double>(summary.cycles), 1.0);
}

// Frame k of writer i: its length and bytes follow from (i, k), so every
// frame a device records can be checked against the one written.
Bytes WrittenFrame(int writer, uint32_t k)
{
    return MakeFrame(1 + (k * 37u) % 513u, static_cast<uint8_t>(writer * 31 + k));
}

// A received frame is whole when it is MakeFrame(513, seed) for its seed,
// which its second byte gives.
bool IsWhole(const Bytes& frame) { return frame == MakeFrame(513, static_cast<uint8_t>(frame[1] - 7)); }

TEST_F(SoakTest, ManyThreadsOnManyHandles)
{
    const long seconds = soak::Parameter("VEXA_SOAK_SECONDS", 60);
    constexpr int kStreams = 8;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    for (int n = 1; n <= kInterfaces; ++n) devices.push_back(std::make_unique<sim::SimDevice>(PathOf(n)));
    VexaHandle handles[kStreams] = {};
    for (int i = 0; i < kStreams; ++i) {
        handles[i] = Vexa_OpenIDA(IdOf(i + 1).c_str());
        ASSERT_NE(handles[i], nullptr);
    }

    std::atomic<bool> stop{false};
    std::atomic<uint64_t> written{0}, read{0}, torn{0}, cycles{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < kStreams; ++i) {
        threads.emplace_back([&, i] {
            for (uint32_t k = 0; !stop; ++k) {
                const Bytes frame = WrittenFrame(i, k);
                // Each frame is written until taken, so the device sees them all, in order.
                bool taken = false;
                while (!stop && !taken) {
                    taken = Vexa_Write(handles[i], frame.data(), static_cast<uint32_t>(frame.size()), 100) == 1;
                }
                if (taken) ++written;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        });
        threads.emplace_back([&, i] {
            Bytes buffer(513);
            while (!stop) {
                if (Vexa_Read(handles[i], buffer.data(), 513, 100) != 513) continue;
                ++read;
                if (!IsWhole(buffer)) ++torn;
            }
        });
        threads.emplace_back([&, i] {
            for (uint8_t seed = 0; !stop; ++seed) {
                FeedFullFrame(*devices[static_cast<size_t>(i)], MakeFrame(513, seed));
                std::this_thread::sleep_for(std::chrono::milliseconds(3));
            }
        });
    }
    // The ninth opens, writes to and closes the other interfaces meanwhile.
    threads.emplace_back([&] {
        const Bytes frame = MakeFrame(100, 9);
        for (int n = kStreams + 1; !stop; n = n == kInterfaces ? kStreams + 1 : n + 1) {
            VexaHandle other = Vexa_OpenIDA(IdOf(n).c_str());
            if (other == nullptr) continue;
            Vexa_Write(other, frame.data(), 100, 100);
            Vexa_Close(other);
            ++cycles;
        }
    });

    // Meanwhile the frames the devices record are checked and forgotten.
    uint32_t next[kStreams] = {};
    uint64_t mismatched = 0;
    auto check = [&] {
        for (int i = 0; i < kStreams; ++i) {
            for (const Bytes& w : devices[static_cast<size_t>(i)]->TakeWrites()) {
                if (w != Stream(WrittenFrame(i, next[i]))) ++mismatched;
                ++next[i];
            }
        }
    };
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    while (std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        check();
    }
    stop = true;
    for (std::thread& t : threads) t.join();
    for (VexaHandle h : handles) Vexa_Close(h);
    check();

    soak::Figure("threads.seconds", static_cast<double>(seconds), "s");
    soak::Figure("threads.frames_written", static_cast<double>(written.load()), "");
    soak::Figure("threads.frames_recorded_and_checked",
                 static_cast<double>(next[0] + next[1] + next[2] + next[3] + next[4] + next[5] + next[6] + next[7]),
                 "");
    soak::Figure("threads.frames_read", static_cast<double>(read.load()), "");
    soak::Figure("threads.open_close_cycles_beside", static_cast<double>(cycles.load()), "");
    soak::Figure("threads.torn_or_foreign_frames", static_cast<double>(torn.load() + mismatched), "");
    EXPECT_EQ(torn.load(), 0u);
    EXPECT_EQ(mismatched, 0u);
    EXPECT_GT(cycles.load(), 0u);
}

}  // namespace
