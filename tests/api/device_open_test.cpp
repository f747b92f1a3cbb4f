// Opening and closing handles against the simulated interface: the worker is
// shared by all handles, ends with the last one, is fresh after a reopen, and
// an open that fails leaves no handle counted and no worker running.
#include <gtest/gtest.h>

#include <string>

#include "api/device_open.h"
#include "api/lib_context.h"
#include "common/recorder.h"
#include "engines/dmxio_usb.h"
#include "os/os_seams.h"
#include "os/os_thread.h"
#include "sim/sim_usb.h"
#include "api_fixture.h"

namespace {

using apitest::Args;
using apitest::Bytes;
using apitest::MakeFrame;
using apitest::Stream;

const std::string kPathA = "\\\\?\\sim#api#open#a";
const std::string kPathB = "\\\\?\\sim#api#open#b";
const std::string kPathMissing = "\\\\?\\sim#api#open#missing";

uint32_t WorkerId()
{
    CLibContext* context = CLibContext::Current();
    return context != nullptr ? context->dispatcher->ThreadId() : 0;
}

class DeviceOpenTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_EQ(CLibContext::OpenCount(), 0) << "a previous test left a handle open"; }
    void TearDown() override
    {
        os::fault::FailThreadStarts(0);
        os::fault::FailEventCreates(0);
        DeviceClose(a);
        DeviceClose(b);
        EXPECT_EQ(CLibContext::Current(), nullptr);
    }

    // Writes one frame and waits until the device recorded its packet stream.
    static bool SendsThrough(CDeviceHandle* handle, sim::SimDevice& device, const Bytes& frame)
    {
        const size_t before = device.Writes().size();
        if (DeviceWrite(handle, frame.data(), static_cast<uint32_t>(frame.size()), 5000) != 1) return false;
        if (!WaitUntil([&] { return device.Writes().size() == before + 1; })) return false;
        return device.Writes().back() == Stream(frame);
    }

    sim::Installed installed;
    sim::SimDevice deviceA{kPathA};
    sim::SimDevice deviceB{kPathB};
    CDeviceHandle* a = nullptr;
    CDeviceHandle* b = nullptr;
};

TEST_F(DeviceOpenTest, ClosingOneOfTwoHandlesKeepsTheWorkerForTheOther)
{
    a = DeviceOpen(Args(kDmxIoKindUsb, kPathA));
    ASSERT_NE(a, nullptr);
    const uint32_t worker = WorkerId();
    ASSERT_NE(worker, 0u);
    b = DeviceOpen(Args(kDmxIoKindUsb, kPathB));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CLibContext::OpenCount(), 2);
    EXPECT_EQ(WorkerId(), worker);
    EXPECT_EQ(a->context, b->context);

    DeviceClose(a);
    a = nullptr;
    EXPECT_FALSE(deviceA.IsOpen());
    EXPECT_EQ(CLibContext::OpenCount(), 1);
    ASSERT_NE(CLibContext::Current(), nullptr);
    EXPECT_EQ(WorkerId(), worker);
    EXPECT_TRUE(SendsThrough(b, deviceB, MakeFrame(24, 3)));

    DeviceClose(b);
    b = nullptr;
    EXPECT_FALSE(deviceB.IsOpen());
    EXPECT_EQ(CLibContext::OpenCount(), 0);
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

TEST_F(DeviceOpenTest, OpenCloseOpenRunsAFreshWorker)
{
    a = DeviceOpen(Args(kDmxIoKindUsb, kPathA));
    ASSERT_NE(a, nullptr);
    DeviceClose(a);
    a = nullptr;
    // The first worker has been joined with its context (thread ids may be
    // reused by the system, so they prove nothing here).
    ASSERT_EQ(CLibContext::Current(), nullptr);

    a = DeviceOpen(Args(kDmxIoKindUsb, kPathA));
    ASSERT_NE(a, nullptr);
    EXPECT_NE(WorkerId(), 0u);
    EXPECT_TRUE(CLibContext::Current()->dispatcher->IsRunning());
    EXPECT_EQ(deviceA.Opens(), 2);
    EXPECT_TRUE(SendsThrough(a, deviceA, MakeFrame(9, 5)));
}

// Each way an open can fail, with no other handle open and with one.
struct FailCase {
    const char* name;
    uint32_t kind;
    std::string path;
    void (*arm)(sim::SimDevice& device);
    bool startsWorker;  // fails only where the open has to start the worker
};

const FailCase kFailCases[] = {
    {"no device at the path", kDmxIoKindUsb, kPathMissing, [](sim::SimDevice&) {}, false},
    {"device not present", kDmxIoKindUsb, kPathA, [](sim::SimDevice& d) { d.SetOpenResult(OpenResult::NotPresent); },
     false},
    {"access denied", kDmxIoKindUsb, kPathA, [](sim::SimDevice& d) { d.SetOpenResult(OpenResult::AccessDenied); },
     false},
    {"no interrupt pipes", kDmxIoKindUsb, kPathA, [](sim::SimDevice& d) { d.SetPipes({}); }, false},
    {"file class, no such file", kDmxIoKindFile, kPathMissing, [](sim::SimDevice&) {}, false},
    {"worker thread cannot start", kDmxIoKindUsb, kPathA, [](sim::SimDevice&) { os::fault::FailThreadStarts(1); },
     true},
    {"worker wake event cannot be created", kDmxIoKindUsb, kPathA,
     [](sim::SimDevice&) { os::fault::FailEventCreates(1); }, true},
};

TEST_F(DeviceOpenTest, AFailedOpenLeavesNoHandleAndNoWorker)
{
    for (const FailCase& c : kFailCases) {
        SCOPED_TRACE(c.name);
        sim::SimDevice device{kPathA + "#" + c.name};
        c.arm(device);
        const std::string path = c.path == kPathA ? device.Path() : c.path;
        EXPECT_EQ(DeviceOpen(Args(c.kind, path)), nullptr);
        EXPECT_FALSE(device.IsOpen());
        EXPECT_EQ(CLibContext::OpenCount(), 0);
        // The context, and with it the dispatcher and its joined worker, is gone.
        EXPECT_EQ(CLibContext::Current(), nullptr);
        os::fault::FailThreadStarts(0);
        os::fault::FailEventCreates(0);
    }
}

TEST_F(DeviceOpenTest, AFailedOpenBesideAnOpenHandleLeavesItsWorkerAlone)
{
    b = DeviceOpen(Args(kDmxIoKindUsb, kPathB));
    ASSERT_NE(b, nullptr);
    const uint32_t worker = WorkerId();
    for (const FailCase& c : kFailCases) {
        // The running worker is shared, so nothing has to start.
        if (c.startsWorker) continue;
        SCOPED_TRACE(c.name);
        sim::SimDevice device{kPathA + "#" + c.name};
        c.arm(device);
        const std::string path = c.path == kPathA ? device.Path() : c.path;
        EXPECT_EQ(DeviceOpen(Args(c.kind, path)), nullptr);
        EXPECT_EQ(CLibContext::OpenCount(), 1);
        EXPECT_EQ(WorkerId(), worker);
        os::fault::FailThreadStarts(0);
        os::fault::FailEventCreates(0);
        EXPECT_TRUE(SendsThrough(b, deviceB, MakeFrame(5, static_cast<uint8_t>(c.kind + 40))));
    }
}

TEST_F(DeviceOpenTest, ClosingANullHandleLeavesTheOpenOneAlone)
{
    a = DeviceOpen(Args(kDmxIoKindUsb, kPathA));
    ASSERT_NE(a, nullptr);
    const uint32_t worker = WorkerId();
    DeviceClose(nullptr);
    EXPECT_EQ(CLibContext::OpenCount(), 1);
    EXPECT_EQ(WorkerId(), worker);
    EXPECT_TRUE(deviceA.IsOpen());
    EXPECT_TRUE(SendsThrough(a, deviceA, MakeFrame(3, 8)));
}

TEST_F(DeviceOpenTest, ClosingWhileTransfersAreHeldReturns)
{
    deviceA.SetCompletion(sim::Completion::Held);
    a = DeviceOpen(Args(kDmxIoKindUsb, kPathA));
    ASSERT_NE(a, nullptr);
    const Bytes frame = MakeFrame(40, 2);
    ASSERT_EQ(DeviceWrite(a, frame.data(), 40, 0), 1);  // being transmitted
    ASSERT_EQ(DeviceWrite(a, frame.data(), 40, 0), 1);  // queued behind it
    ASSERT_TRUE(WaitUntil([&] { return deviceA.Pending(sim::Kind::Read) == CDmxIoUsb::kReads; }));
    DeviceClose(a);  // ends the held transfers; a hang fails the test by its time limit
    a = nullptr;
    EXPECT_FALSE(deviceA.IsOpen());
    EXPECT_EQ(CLibContext::Current(), nullptr);
}

}  // namespace
