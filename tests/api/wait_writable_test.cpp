// Vexa_WaitWritable against a simulated interface whose OUT pipe the test
// holds: it answers what Vexa_Write would do with a timeout of 0, waits for
// the buffer without taking it, and a close ends its wait.
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "api/lib_context.h"
#include "api_fixture.h"
#include "common/fake_interfaces.h"
#include "common/wait.h"
#include "os/os_seams.h"
#include "sim/sim_usb.h"

namespace {

using apitest::Bytes;
using apitest::MakeFrame;

// Each test opens a handle on a simulated device that holds write completions, so a frame stays on
// its way until CompleteHeld is called. One frame on its way plus one in the buffer makes
// Vexa_Write with a timeout of 0 return 0, and that is the state the waits are tried against. The
// blocking tests run the wait on a second thread and read its result from an atomic that starts at
// -1, which stands for not yet returned.
const std::string kPath = "\\\\?\\sim#waitwritable#usb#2468";

class WaitWritableTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open";
        attached.classes[0].members = {
            {std::u16string(kPath.begin(), kPath.end()), u"USB\\VID_0000&PID_0000\\2468", false, u""}};
        common::currentFakeSystem = &attached;
        os::InstallInterfaceSource(common::FakeSource());
        // The fakes and the held mode are set before the open, so the handle works against them
        // from its first call.
        device.SetCompletion(sim::Completion::Held);
        handle = Vexa_OpenIDA("2468");
        ASSERT_NE(handle, nullptr);
    }
    void TearDown() override
    {
        if (handle != nullptr) Vexa_Close(handle);
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    int Write(uint8_t fill) const
    {
        const Bytes frame = MakeFrame(25, fill);
        return Vexa_Write(handle, frame.data(), static_cast<uint32_t>(frame.size()), 0);
    }
    // One frame on its way (held by the device), one waiting in the buffer.
    void FillTheBuffer()
    {
        ASSERT_EQ(Write(10), 1);
        // Until the device has the first write, that frame may still occupy the buffer and the
        // next write could return 0.
        ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
        ASSERT_EQ(Write(20), 1);
        ASSERT_EQ(Write(30), 0) << "the buffer is full";
    }

    // Declared before the device, so it is constructed first and destroyed after it.
    sim::Installed installed;
    common::FakeSystem attached;
    sim::SimDevice device{kPath};
    VexaHandle handle = nullptr;
};

TEST_F(WaitWritableTest, ANullHandleIsRefusedAtOnce) { EXPECT_EQ(Vexa_WaitWritable(nullptr, VEXA_INFINITE), 0); }

TEST_F(WaitWritableTest, AFreeBufferIsReportedAndLeftToTheNextWrite)
{
    EXPECT_EQ(Vexa_WaitWritable(handle, 0), 1);
    EXPECT_EQ(Vexa_WaitWritable(handle, 0), 1) << "the look takes nothing";
    EXPECT_EQ(Write(10), 1);
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    EXPECT_EQ(Vexa_WaitWritable(handle, 0), 1) << "the frame went on its way: the buffer is free again";
}

TEST_F(WaitWritableTest, AFullBufferIsWaitedForUntilTheInterfaceTakesTheFrame)
{
    FillTheBuffer();
    EXPECT_EQ(Vexa_WaitWritable(handle, 0), 0);
    EXPECT_EQ(Vexa_WaitWritable(handle, 30), 0) << "the pipe still stands";

    std::atomic<int> result{-1};
    std::thread waiter([&] { result = Vexa_WaitWritable(handle, VEXA_INFINITE); });
    // If the thread starts late, the result is still -1: the check then proves less but does not
    // fail.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(result.load(), -1) << "waits while the pipe stands";
    // Ending the held write lets the second frame leave the buffer, and that makes the wait return
    // 1.
    device.CompleteHeld();
    waiter.join();
    EXPECT_EQ(result.load(), 1);
    EXPECT_EQ(Write(40), 1) << "the buffer the wait saw is there for the write";
}

TEST_F(WaitWritableTest, AClosingHandleEndsTheWait)
{
    FillTheBuffer();
    std::atomic<int> result{-1};
    std::thread waiter([&] { result = Vexa_WaitWritable(handle, VEXA_INFINITE); });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    Vexa_Close(handle);
    // TearDown closes any handle that is not null, so the closed one is cleared.
    handle = nullptr;
    waiter.join();
    EXPECT_EQ(result.load(), 0);
}

}  // namespace
