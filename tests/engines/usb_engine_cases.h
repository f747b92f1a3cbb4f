// The USB engine's cases, written once over how the device is reached: the
// native suite reaches the simulated interface through the operations table
// it installs, the Wine suite through the product's real binding of the
// simulated winusb.dll. Each suite includes this header once and instantiates
// UsbEngineCases with its own way in (INSTANTIATE_TEST_SUITE_P).
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "common/frames.h"
#include "engines/usb_engine_driver.h"
#include "os/os_usb.h"

namespace usbengine {

using common::Bytes;

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;

// Transfer kinds and completion modes, numbered as the simulated interface
// numbers them on both ways in.
enum class Kind { Read = 0, Write = 1, Control = 2 };
enum class Completion { Inline = 0, Held = 1, Thread = 2 };

struct ControlSeen {
    Bytes setup;  // 8 bytes
    Bytes data;   // the data stage of a host-to-device transfer
};

// One plugged-in simulated device as the test plays it: the device's part,
// and what the host did.
class DeviceReach {
public:
    virtual ~DeviceReach() = default;

    // The path the engine opens, in UTF-8.
    virtual std::string Path() const = 0;
    // When later transfers end (the delay only for Thread).
    virtual void SetCompletion(Completion mode, uint32_t delayMs) = 0;
    // The next transfer of the kind ends with `result` or, refused, the call
    // itself fails with it.
    virtual void PlanNext(Kind kind, os::UsbResult result, bool refused) = 0;
    // Ends up to `limit` held transfers that can end (newest first with
    // reverse); how many ended.
    virtual size_t CompleteHeld(bool reverse = false, uint32_t limit = 0xFFFFFFFFu) = 0;
    // Transfers of the kind (all kinds without one) that have not ended.
    virtual size_t Pending(Kind kind) const = 0;
    virtual size_t Pending() const = 0;
    virtual void FeedIn(const Bytes& packet) = 0;
    virtual void AnswerControl(const Bytes& answer) = 0;
    virtual void Unplug() = 0;
    virtual bool IsOpen() const = 0;
    // Every OUT transfer so far, with its pipe.
    virtual std::vector<Bytes> Writes(std::vector<uint8_t>* pipes = nullptr) const = 0;
    virtual std::vector<ControlSeen> Controls() const = 0;
    // Whether the path still names something once the device was unplugged
    // and nobody holds it (Wine: the device's file); false where nothing
    // stands for it.
    virtual bool PathExists() const = 0;
};

// A way in: its name in the case names, and how a device is plugged in
// (null after the reason was reported as a failure).
struct Way {
    const char* name;
    std::unique_ptr<DeviceReach> (*plug)();
};

// Printed as its name, which CTest then puts in place of the case's index.
inline void PrintTo(const Way& way, std::ostream* os) { *os << way.name; }

class UsbEngineCases : public ::testing::TestWithParam<Way>, protected UsbEngineDriver {
protected:
    void SetUp() override
    {
        device = GetParam().plug();
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override
    {
        if (engine) DestroyEngine();
        device.reset();
    }

    OpenResult Open() { return OpenAt(device->Path().c_str()); }

    std::unique_ptr<DeviceReach> device;
};

TEST_P(UsbEngineCases, FramesLeaveAsTheirPacketStreams)
{
    const std::vector<Bytes> frames = {{0x00, 0xFF, 0x80}, {0x00}, Bytes(513, 0x00), Bytes(57, 0xCC)};
    struct Case {
        const char* name;
        Completion mode;
        uint32_t delayMs;
    } cases[] = {
        {"ended inside the call", Completion::Inline, 0},
        {"ended later on the simulation's thread", Completion::Thread, 2},
    };
    size_t seen = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetCompletion(c.mode, c.delayMs);
        ASSERT_EQ(Open(), OpenResult::Ok);
        Frame request;
        for (size_t i = 0; i < frames.size(); ++i) {
            SCOPED_TRACE(i);
            Send(request, frames[i]);
            ASSERT_TRUE(WaitUntil([&] { return device->Writes().size() == seen + 1; }));
            std::vector<uint8_t> pipes;
            const auto writes = device->Writes(&pipes);
            EXPECT_EQ(writes[seen], Stream(frames[i]));
            EXPECT_EQ(pipes[seen], kOutEndpoint);
            ++seen;
            ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == static_cast<int>(i + 1); }));
        }
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, AFailedWriteDoesNotStrandTheNextFrame)
{
    struct Case {
        const char* name;
        os::UsbResult result;
    } cases[] = {
        {"general failure", os::UsbResult::GeneralFailure},
        {"other failure", os::UsbResult::Failure},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const size_t closesBefore = holder.Count(kCDmxIo_Close);
        device->SetCompletion(Completion::Held, 0);
        ASSERT_EQ(Open(), OpenResult::Ok);
        const size_t base = device->Writes().size();
        device->PlanNext(Kind::Write, c.result, false);
        Frame first, second, third;
        Send(first, {0x00, 1});
        Send(second, {0x00, 2});  // waits behind the first
        EXPECT_EQ(second.completions.load(), 0);
        ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Write) == 1; }));
        ASSERT_EQ(device->CompleteHeld(), 1u);  // the first write fails
        ASSERT_TRUE(WaitUntil([&] { return second.completions.load() == 1; }));
        ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Write) == 1; }));
        EXPECT_EQ(device->CompleteHeld(), 1u);  // the second goes through
        Send(third, {0x00, 3});
        ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Write) == 1; }));
        EXPECT_EQ(device->CompleteHeld(), 1u);
        ASSERT_TRUE(WaitUntil([&] { return third.completions.load() == 1; }));
        const auto writes = device->Writes();
        ASSERT_EQ(writes.size(), base + 3);
        EXPECT_EQ(writes[base], Stream({0x00, 1}));
        EXPECT_EQ(writes[base + 1], Stream({0x00, 2}));
        EXPECT_EQ(writes[base + 2], Stream({0x00, 3}));
        // The failure is reported upwards once.
        EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == closesBefore + 1; }));
        Settle();
        EXPECT_EQ(holder.Count(kCDmxIo_Close), closesBefore + 1);
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, PacketsComeBackAsFramesInReadOrder)
{
    struct Case {
        const char* name;
        Completion mode;
        bool reverse;  // held reads ended newest first
    } cases[] = {
        {"each read ends as its packet arrives", Completion::Inline, false},
        {"held reads ended together by the test", Completion::Held, false},
        {"held reads ended newest first", Completion::Held, true},
        {"reads ended on the simulation's thread", Completion::Thread, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetCompletion(c.mode, 1);
        ASSERT_EQ(Open(), OpenResult::Ok);
        ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Read) == CDmxIoUsb::kReads; }));
        // A frame split over two packets, then the start of the next frame.
        device->FeedIn({0x00, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70});
        device->FeedIn({0x00, 0x04, 0x80, 0x90, 0x00});
        if (c.mode == Completion::Held) {
            EXPECT_EQ(device->CompleteHeld(c.reverse), 2u);
        }
        Frame in;
        Receive(in);
        ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
        EXPECT_EQ(Bytes(in.data, in.data + in.length),
                  (Bytes{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}));
        // The reads that ended are started again: sixteen stay outstanding.
        EXPECT_TRUE(WaitUntil([&] { return device->Pending(Kind::Read) == CDmxIoUsb::kReads; }));
        DestroyEngine();
    }
}

// A burst of reads failing, then a healthy device: input never ends while the
// engine is open, also when every read of a refill failed inside its call.
TEST_P(UsbEngineCases, ABurstOfFailedReadsDoesNotEndInput)
{
    struct Case {
        const char* name;
        uint32_t failures;
        bool refused;  // the call fails; else the read ends as failed at once
    } cases[] = {
        {"one read refused", 1, true},
        {"a ring's worth refused", CDmxIoUsb::kReads, true},
        {"two rings' worth refused", 2 * CDmxIoUsb::kReads + 1, true},
        {"a ring's worth ending as failed", CDmxIoUsb::kReads, false},
        {"four rings' worth ending as failed", 4 * CDmxIoUsb::kReads, false},
    };
    uint8_t seed = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetCompletion(Completion::Inline, 0);
        for (uint32_t i = 0; i < c.failures; ++i)
            device->PlanNext(Kind::Read, os::UsbResult::GeneralFailure, c.refused);
        ASSERT_EQ(Open(), OpenResult::Ok);
        EXPECT_TRUE(WaitUntil([&] { return device->Pending(Kind::Read) == CDmxIoUsb::kReads; }, 20000))
            << "reads outstanding: " << device->Pending(Kind::Read);
        for (int n = 0; n < 3; ++n) {
            SCOPED_TRACE(n);
            const Bytes frame = common::MakeFrame(513, ++seed);
            common::FeedFullFrame(*device, frame);
            Frame in;
            Receive(in);
            const bool arrived = WaitUntil([&] { return in.completions.load() == 1; }, 20000);
            EXPECT_TRUE(arrived) << "input ended";
            if (!arrived) break;  // the engine goes before the request does
            EXPECT_EQ(Bytes(in.data, in.data + in.length), frame);
        }
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, AFullFrameWithStartCodeZeroArrivesWithoutWaitingForTheNext)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    const Bytes frame = common::MakeFrame(513, 0);
    common::FeedFullFrame(*device, frame);
    Frame in;
    Receive(in);
    ASSERT_TRUE(WaitUntil([&] { return in.completions.load() == 1; }));
    EXPECT_EQ(Bytes(in.data, in.data + in.length), frame);
}

TEST_P(UsbEngineCases, TimingValuesTravelAsAVendorRequest)
{
    struct Case {
        const char* name;
        int32_t v1, v2, v3;
        uint8_t d1, d2, d3;
    } cases[] = {
        {"100, 100, 100", 100, 100, 100, 0x64, 0x64, 0x64},
        {"low 8 bits only", 300, -1, 256, 0x2C, 0xFF, 0x00},
        {"low 8 bits of negative and wide values", -256, -129, 511, 0x00, 0x7F, 0xFF},
    };
    ASSERT_EQ(Open(), OpenResult::Ok);
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Control request;
        Timing(request, c.v1, c.v2, c.v3);
        ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
        EXPECT_EQ(request.status.load(), 0);
        const auto controls = device->Controls();
        ASSERT_EQ(controls.size(), ++sent);
        EXPECT_EQ(controls.back().setup, (Bytes{0x42, 0x03, 0x00, 0x00, kOutEndpoint, 0x00, 0x04, 0x00}));
        EXPECT_EQ(controls.back().data, (Bytes{c.d1, c.d2, c.d3, 0x00}));
    }
}

TEST_P(UsbEngineCases, EveryTimingOfOneEngineReachesTheDevice)
{
    struct Case {
        int32_t v1, v2, v3;
        Bytes data;
    } cases[] = {
        {100, 100, 100, {0x64, 0x64, 0x64, 0x00}},
        {300, -1, 256, {0x2C, 0xFF, 0x00, 0x00}},
        {1, 2, 3, {0x01, 0x02, 0x03, 0x00}},
    };
    const Bytes setup = {0x42, 0x03, 0x00, 0x00, kOutEndpoint, 0x00, 0x04, 0x00};
    struct Order {
        const char* name;
        bool queued;  // all three submitted before the first ends
    } orders[] = {{"one after another", false}, {"queued behind each other", true}};
    size_t base = 0;
    for (const Order& order : orders) {
        SCOPED_TRACE(order.name);
        device->SetCompletion(order.queued ? Completion::Held : Completion::Inline, 0);
        ASSERT_EQ(Open(), OpenResult::Ok);
        Control requests[3];
        for (size_t i = 0; i < 3; ++i) {
            Timing(requests[i], cases[i].v1, cases[i].v2, cases[i].v3);
            if (!order.queued) {
                ASSERT_TRUE(WaitUntil([&] { return device->Controls().size() == base + i + 1; }));
                ASSERT_TRUE(WaitUntil([&] { return requests[i].completions.load() == 1; }));
                LDispatcherLock lock(&dispatcher);
                engine->WithdrawTiming(&requests[i]);  // as the data call does after its pause
            }
        }
        if (order.queued) {
            for (size_t i = 0; i < 3; ++i) {
                ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Control) == 1; }));
                ASSERT_EQ(device->CompleteHeld(false, 1), 1u);
                ASSERT_TRUE(WaitUntil([&] { return requests[i].completions.load() == 1; }));
            }
        }
        const auto controls = device->Controls();
        ASSERT_EQ(controls.size(), base + 3);
        for (size_t i = 0; i < 3; ++i) {
            SCOPED_TRACE(i);
            EXPECT_EQ(controls[base + i].setup, setup);
            EXPECT_EQ(controls[base + i].data, cases[i].data);
            EXPECT_EQ(requests[i].status.load(), 0);
        }
        base += 3;
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, AQueryStoresTheAnswer)
{
    struct Case {
        const char* name;
        Completion mode;
    } cases[] = {{"ended inside the call", Completion::Inline}, {"ended later", Completion::Thread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device->SetCompletion(c.mode, 1);
        ASSERT_EQ(Open(), OpenResult::Ok);
        device->AnswerControl({0x01, 0x02, 0x03, 0x04, 0x05, 0x06});
        Control query;
        Query(query);
        ASSERT_TRUE(WaitUntil([&] { return query.completions.load() == 1; }));
        EXPECT_EQ(query.status.load(), 0);
        EXPECT_EQ(query.value1, 0x0201);
        EXPECT_EQ(query.value2, 0x0403);
        EXPECT_EQ(query.value3, 0x0605);
        const auto controls = device->Controls();
        ASSERT_FALSE(controls.empty());
        EXPECT_EQ(controls.back().setup, (Bytes{0xC2, 0x00, 0x00, 0x00, kInEndpoint, 0x00, 0x06, 0x00}));
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, TimingGoesFirstAndWithdrawnRequestsAreNeverCompleted)
{
    device->SetCompletion(Completion::Held, 0);
    ASSERT_EQ(Open(), OpenResult::Ok);
    Control busy, withdrawnCurrent, timing1, withdrawnQueued, timing2, query;
    Timing(busy, 1, 1, 1);  // occupies the pipe
    Query(query);
    Timing(timing1, 2, 2, 2);
    Timing(withdrawnQueued, 9, 9, 9);
    Timing(timing2, 3, 3, 3);
    {
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&withdrawnQueued);
        engine->WithdrawTiming(&busy);             // in progress: it goes on, nobody is completed
        engine->WithdrawQuery(&withdrawnCurrent);  // neither queued nor current
    }
    for (int i = 0; i < 4; ++i) {
        ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Control) == 1; }));
        device->AnswerControl({1, 0, 2, 0, 3, 0});
        ASSERT_EQ(device->CompleteHeld(), 1u);
    }
    ASSERT_TRUE(WaitUntil([&] { return query.completions.load() == 1; }));
    std::vector<uint8_t> firstData;
    for (const auto& c : device->Controls()) firstData.push_back(c.setup[0] == 0x42 ? c.data[0] : 0xEE);
    EXPECT_EQ(firstData, (std::vector<uint8_t>{1, 2, 3, 0xEE}));
    EXPECT_EQ(busy.completions.load(), 0);
    EXPECT_EQ(withdrawnQueued.completions.load(), 0);
    EXPECT_EQ(timing1.completions.load(), 1);
    EXPECT_EQ(timing2.completions.load(), 1);
}

TEST_P(UsbEngineCases, AFailedControlTransferReportsItsStatus)
{
    struct Case {
        const char* name;
        os::UsbResult result;
        bool refused;
        int32_t status;
    } cases[] = {
        {"general failure in the completion record", os::UsbResult::GeneralFailure, false, 2},
        {"other failure in the completion record", os::UsbResult::Failure, false, 1},
        {"general failure refused by the call", os::UsbResult::GeneralFailure, true, 1},
    };
    struct Mode {
        const char* name;
        Completion mode;
    } modes[] = {{"ended inside the call", Completion::Inline}, {"ended later", Completion::Thread}};
    for (const Mode& m : modes) {
        SCOPED_TRACE(m.name);
        device->SetCompletion(m.mode, 1);
        ASSERT_EQ(Open(), OpenResult::Ok);
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            device->PlanNext(Kind::Control, c.result, c.refused);
            Control request;
            Timing(request, 1, 2, 3);
            ASSERT_TRUE(WaitUntil([&] { return request.completions.load() == 1; }));
            EXPECT_EQ(request.status.load(), c.status);
            LDispatcherLock lock(&dispatcher);
            engine->WithdrawTiming(&request);
        }
        Settle();
        EXPECT_EQ(holder.Count(kCDmxIo_Close), 0u);  // control failures do not close the engine
        DestroyEngine();
    }
}

TEST_P(UsbEngineCases, DestructionCompletesQueuedControlRequestsWithFailure)
{
    device->SetCompletion(Completion::Held, 0);
    ASSERT_EQ(Open(), OpenResult::Ok);
    Control current, queuedTiming, queuedQuery;
    Timing(current, 1, 1, 1);
    Timing(queuedTiming, 2, 2, 2);
    Query(queuedQuery);
    {
        LDispatcherLock lock(&dispatcher);
        engine->WithdrawTiming(&current);
    }
    DestroyEngine();
    EXPECT_EQ(queuedTiming.status.load(), 1);
    EXPECT_EQ(queuedQuery.status.load(), 1);
    EXPECT_EQ(current.completions.load(), 0);
}

TEST_P(UsbEngineCases, DestructionWithEveryKindOfTransferInProgressReturns)
{
    device->SetCompletion(Completion::Held, 0);
    ASSERT_EQ(Open(), OpenResult::Ok);
    Frame out;
    Send(out, Bytes(513, 0x11));
    Control timing;
    Timing(timing, 1, 1, 1);
    ASSERT_TRUE(WaitUntil([&] {
        return device->Pending(Kind::Read) == CDmxIoUsb::kReads && device->Pending(Kind::Write) == 1 &&
               device->Pending(Kind::Control) == 1;
    }));
    DestroyEngine();  // freeing the interface ends them all as cancelled
    EXPECT_EQ(device->Pending(), 0u);
    EXPECT_FALSE(device->IsOpen());
    EXPECT_LE(timing.completions.load(), 1);
    if (timing.completions.load() == 1) {
        EXPECT_EQ(timing.status.load(), 1);
    }
}

TEST_P(UsbEngineCases, UnplugWhileStreamingEndsPromptlyWithoutSpinning)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    Frame out;
    Send(out, Bytes(513, 0));
    ASSERT_TRUE(WaitUntil([&] { return device->Pending(Kind::Read) == CDmxIoUsb::kReads; }));
    device->Unplug();
    EXPECT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) == 1; }));
    // Reads now fail inside the call: each delivery does bounded work.
    Frame in;
    Receive(in);
    Receive(in);
    Frame late;
    Send(late, {0x00, 1});
    EXPECT_TRUE(WaitUntil([&] { return late.completions.load() == 1; }));
    engine->Close();
    DestroyEngine();
    EXPECT_EQ(in.completions.load(), 1);  // completed by the destruction, unchanged
    // Once nobody holds it, the path is gone: it no longer opens.
    EXPECT_TRUE(WaitUntil([&] { return !device->PathExists(); }));
    os::UsbBinding binding = os::LoadUsb();
    ASSERT_NE(binding.ops, nullptr);
    os::UsbHandle file = 0;
    EXPECT_EQ(binding.ops->openFile(device->Path().c_str(), &file), OpenResult::NotPresent);
    os::ReleaseUsb(&binding);
    EXPECT_EQ(Open(), OpenResult::Failed);
}

}  // namespace usbengine
