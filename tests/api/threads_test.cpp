// Calls from any thread, through the public API over simulated USB
// interfaces: open and close calls from many threads at once leave no handle
// counted and no worker running; a close while another thread waits inside a
// data call on the same handle, without limit, ends that call with 0 and frees
// the handle only after the call has left; and calls racing with a close end
// with a documented result.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api/device_handle.h"
#include "api/lib_context.h"
#include "common/fake_interfaces.h"
#include "common/threads.h"
#include "common/wait.h"
#include "sim/sim_usb.h"
#include "api_fixture.h"

namespace {

using apitest::Bytes;
using apitest::MakeFrame;

constexpr int kInterfaces = 6;
constexpr int kBoundMs = 5000;  // a bound that only a hang reaches

// Interface i: identifier 3100 + i (its instance number), a simulated device.
std::string Id(int index) { return std::to_string(3100 + index); }
std::string PathOf(int index) { return "\\\\?\\sim#threads#usb#" + std::to_string(index); }
std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

VexaHandle OpenNarrow(int index) { return Vexa_OpenIDA(Id(index).c_str()); }
VexaHandle OpenWide(int index)
{
    const std::u16string id = Utf16(Id(index));
    return Vexa_OpenIDW(reinterpret_cast<const VexaChar16*>(id.c_str()));
}

int64_t MsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

// True once `calls` calls are inside the handle, waiting for them at most kBoundMs.
bool CallsInside(VexaHandle handle, uint32_t calls)
{
    const auto* inner = reinterpret_cast<const CDeviceHandle*>(handle);
    return WaitUntil([&] { return inner->CallsInside() == calls; }, kBoundMs);
}

class ThreadsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        system.classes[0].members.clear();
        for (int i = 0; i < kInterfaces; ++i) {
            system.classes[0].members.push_back(
                {Utf16(PathOf(i)), Utf16("USB\\VID_0000&PID_0000\\" + Id(i)), false, u""});
            devices.push_back(std::make_unique<sim::SimDevice>(PathOf(i)));
        }
        common::currentFakeSystem = &system;
        os::InstallInterfaceSource(common::FakeSource());
        // Runtimes start helpers of their own with the first thread (the
        // thread sanitizer's background thread, for one): one open and close
        // first, so that the baseline holds them.
        Vexa_Close(OpenNarrow(0));
        threads = common::ThreadCount();
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        EXPECT_EQ(CLibContext::OpenCount(), 0);
        EXPECT_EQ(CLibContext::Current(), nullptr) << "the worker outlived the last close";
        EXPECT_TRUE(common::ThreadCountFallsTo(threads)) << "a thread outlived the test";
    }

    sim::Installed installed;
    common::FakeSystem system;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    size_t threads = 0;
};

// --- Open and close calls from many threads at once -----------------------------------

struct OpenerCase {
    const char* name;
    // Thread `index` opening in its cycle `cycle`.
    VexaHandle (*open)(int index, int cycle);
    // Every thread opens the first interface: one opener at a time gets it,
    // the others get null meanwhile.
    bool shared;
};

const OpenerCase kOpeners[] = {
    {"each thread its own interface, 8-bit identifier", [](int i, int) { return OpenNarrow(i); }, false},
    {"each thread its own interface, UTF-16 identifier", [](int i, int) { return OpenWide(i); }, false},
    {"each thread its own interface, both forms in turn",
     [](int i, int cycle) { return cycle % 2 == 0 ? OpenNarrow(i) : OpenWide(i); }, false},
    {"every thread the first interface, the three first-interface calls in turn",
     [](int, int cycle) {
         switch (cycle % 3) {
         case 0: return Vexa_Open();
         case 1: return Vexa_OpenIDW(nullptr);
         default: return Vexa_OpenIDA(nullptr);
         }
     },
     true},
};

TEST_F(ThreadsTest, OpenAndCloseFromManyThreadsAtOnceLeaveNothingBehind)
{
    constexpr int kCycles = 15;
    const Bytes frame = MakeFrame(24, 3);
    for (const OpenerCase& c : kOpeners) {
        SCOPED_TRACE(c.name);
        std::vector<int> opensBefore;
        for (const auto& d : devices) opensBefore.push_back(d->Opens());
        std::atomic<bool> go{false};
        // Per thread: handles it got, opens that failed, writes refused.
        struct Tally {
            int opened = 0;
            int refused = 0;
            int writesRefused = 0;
        };
        std::vector<Tally> tallies(kInterfaces);
        std::vector<std::thread> openers;
        for (int i = 0; i < kInterfaces; ++i) {
            openers.emplace_back([&, i] {
                while (!go.load()) std::this_thread::yield();
                for (int cycle = 0; cycle < kCycles; ++cycle) {
                    VexaHandle handle = c.open(i, cycle);
                    if (handle == nullptr) {
                        ++tallies[i].refused;
                        continue;
                    }
                    ++tallies[i].opened;
                    if (Vexa_Write(handle, frame.data(), 24, kBoundMs) != 1) ++tallies[i].writesRefused;
                    Vexa_Close(handle);
                }
            });
        }
        go = true;
        for (std::thread& t : openers) t.join();

        int opened = 0;
        for (int i = 0; i < kInterfaces; ++i) {
            SCOPED_TRACE("thread " + std::to_string(i));
            EXPECT_EQ(tallies[i].writesRefused, 0);
            if (!c.shared) {
                EXPECT_EQ(tallies[i].opened, kCycles);
                EXPECT_EQ(devices[static_cast<size_t>(i)]->Opens() - opensBefore[static_cast<size_t>(i)], kCycles);
            }
            opened += tallies[i].opened;
        }
        if (c.shared) {
            EXPECT_GE(opened, 1);
            EXPECT_EQ(devices[0]->Opens() - opensBefore[0], opened) << "every handle opened the device itself";
        }
        for (const auto& d : devices) EXPECT_FALSE(d->IsOpen());
        EXPECT_EQ(CLibContext::OpenCount(), 0);
        EXPECT_EQ(CLibContext::Current(), nullptr) << "the worker outlived the last close";
        EXPECT_TRUE(common::ThreadCountFallsTo(threads)) << "a thread outlived the last close";
    }
}

// --- A close while another thread waits inside the handle ------------------------------

using DataCall = int (*)(VexaHandle handle);

int ReadWithoutLimit(VexaHandle handle)
{
    uint8_t buffer[513];
    return Vexa_Read(handle, buffer, sizeof buffer, VEXA_INFINITE);
}

int WriteWithoutLimit(VexaHandle handle)
{
    static const Bytes frame = MakeFrame(40, 9);
    return Vexa_Write(handle, frame.data(), 40, VEXA_INFINITE);
}

int SetTiming(VexaHandle handle) { return Vexa_SetTiming(handle, 1, 2, 3); }

// Fills the output side so that the next write has to wait: one frame is on
// its way (held by the device), the next waits behind it in the buffer.
void HoldTheOutputBuffer(VexaHandle handle, sim::SimDevice& device)
{
    const Bytes frame = MakeFrame(30, 1);
    ASSERT_EQ(Vexa_Write(handle, frame.data(), 30, 0), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    ASSERT_EQ(Vexa_Write(handle, frame.data(), 30, 0), 1);
}

struct BlockedCase {
    const char* name;
    sim::Completion completion;   // of the device's transfers
    bool holdOutput;              // HoldTheOutputBuffer first
    std::vector<DataCall> calls;  // each on a thread of its own
};

const BlockedCase kBlockedCases[] = {
    {"a read without limit, nothing received", sim::Completion::Inline, false, {ReadWithoutLimit}},
    {"a write without limit, the output buffer held by the engine", sim::Completion::Held, true, {WriteWithoutLimit}},
    {"a read and a write without limit at once", sim::Completion::Held, true, {ReadWithoutLimit, WriteWithoutLimit}},
    {"a timing pause", sim::Completion::Inline, false, {SetTiming}},
    {"a timing pause whose transfer the device holds", sim::Completion::Held, false, {SetTiming}},
};

TEST_F(ThreadsTest, ACloseEndsTheCallsWaitingInsideItsHandleWithZero)
{
    for (const BlockedCase& c : kBlockedCases) {
        for (const bool beside : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (beside ? ", beside another open handle" : ", the last handle"));
            devices[0]->SetCompletion(c.completion);
            VexaHandle other = beside ? OpenNarrow(1) : nullptr;
            ASSERT_EQ(other != nullptr, beside);
            VexaHandle handle = OpenNarrow(0);
            ASSERT_NE(handle, nullptr);
            if (c.holdOutput) HoldTheOutputBuffer(handle, *devices[0]);

            const size_t n = c.calls.size();
            std::unique_ptr<std::atomic<int>[]> results(new std::atomic<int>[n]);
            std::unique_ptr<std::atomic<bool>[]> done(new std::atomic<bool>[n]);
            std::vector<std::thread> callers;
            for (size_t k = 0; k < n; ++k) {
                results[k] = -1;
                done[k] = false;
                callers.emplace_back([&, k] {
                    results[k] = c.calls[k](handle);
                    done[k] = true;
                });
            }
            // Inside the handle, and given the time to reach their waits.
            ASSERT_TRUE(CallsInside(handle, static_cast<uint32_t>(n)));
            Settle();

            // On a loaded machine a timing pause (a fixed 100 ms) can run out
            // before the close begins; such a call ended on its own, with 1.
            std::vector<bool> endedBefore(n);
            for (size_t k = 0; k < n; ++k) endedBefore[k] = done[k];
            const auto start = std::chrono::steady_clock::now();
            Vexa_Close(handle);
            EXPECT_LT(MsSince(start), kBoundMs);
            const bool ended = WaitUntil(
                [&] {
                    for (size_t k = 0; k < n; ++k) {
                        if (!done[k]) return false;
                    }
                    return true;
                },
                kBoundMs);
            EXPECT_TRUE(ended) << "a call went on waiting after the close";
            // A call that never ends holds the test here until its time limit.
            for (std::thread& t : callers) t.join();
            for (size_t k = 0; k < n; ++k) {
                if (!endedBefore[k]) {
                    EXPECT_EQ(results[k].load(), 0) << "call " << k;
                }
            }
            EXPECT_FALSE(devices[0]->IsOpen());

            Vexa_Close(other);
            devices[0]->SetCompletion(sim::Completion::Inline);
            EXPECT_EQ(CLibContext::OpenCount(), 0);
        }
    }
}

// --- Calls racing with a close -----------------------------------------------------------

struct RaceCase {
    const char* name;
    DataCall call;
    bool mayAccept;  // 1 is a possible result: the call was done before the close began
};

const RaceCase kRaceCases[] = {
    {"a write without limit", WriteWithoutLimit, true},
    {"a read without limit", ReadWithoutLimit, false},
    {"a timing call", SetTiming, true},
};

TEST_F(ThreadsTest, ACallRacingWithACloseEndsWithADocumentedResult)
{
    constexpr int kRounds = 40;
    for (const RaceCase& c : kRaceCases) {
        for (const bool beside : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (beside ? ", beside another open handle" : ", the last handle"));
            VexaHandle other = beside ? OpenNarrow(1) : nullptr;
            ASSERT_EQ(other != nullptr, beside);
            for (int round = 0; round < kRounds; ++round) {
                VexaHandle handle = OpenNarrow(0);
                ASSERT_NE(handle, nullptr);
                std::atomic<bool> started{false};
                int result = -1;
                std::thread caller([&] {
                    started = true;
                    result = c.call(handle);
                });
                while (!started.load()) std::this_thread::yield();
                // The call may be anywhere: not yet inside, waiting, or done.
                // One that arrives after the close has returned is the
                // caller's error; no handle can have taken this one's place
                // here, so it is refused.
                Vexa_Close(handle);
                caller.join();
                ASSERT_TRUE(result == 0 || (c.mayAccept && result == 1)) << "round " << round << ": " << result;
            }
            Vexa_Close(other);
            EXPECT_EQ(CLibContext::OpenCount(), 0);
        }
    }
}

}  // namespace
