// The USB engine against the simulated interface reached through the
// operations table the test installs, with a real worker: the shared cases
// (usb_engine_cases.h: frames out as packet streams, packets in as frames,
// control requests, failures, unplugging) and the open results only a
// simulated table can produce.
#include <gtest/gtest.h>

#include <chrono>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/usb_engine_cases.h"
#include "engines/usb_engine_driver.h"
#include "sim/sim_usb.h"

namespace {

constexpr const char* kPath = "\\\\?\\sim#engine#0001";

class UsbEngineTest : public ::testing::Test, protected usbengine::UsbEngineDriver {
protected:
    void TearDown() override { engine.reset(); }

    OpenResult Open() { return OpenAt(kPath); }

    sim::Installed installed;
    sim::SimDevice device{kPath};
};

TEST_F(UsbEngineTest, OpenReportsMissingDevicesRefusalsAndPipes)
{
    struct Case {
        const char* name;
        OpenResult openResult;
        std::vector<os::UsbPipeInfo> pipes;
        OpenResult want;
    } cases[] = {
        {"not present", OpenResult::NotPresent, {}, OpenResult::Failed},
        {"access denied", OpenResult::AccessDenied, {}, OpenResult::AccessDenied},
        {"no interrupt IN pipe", OpenResult::Ok, {{os::kUsbPipeInterrupt, sim::kOutEndpoint}}, OpenResult::Failed},
        {"no interrupt OUT pipe", OpenResult::Ok, {{os::kUsbPipeInterrupt, sim::kInEndpoint}}, OpenResult::Failed},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        device.SetOpenResult(c.openResult);
        if (!c.pipes.empty()) device.SetPipes(c.pipes);
        EXPECT_EQ(Open(), c.want);
        EXPECT_FALSE(device.IsOpen());  // closed again after a missing pipe
        engine.reset();
    }
}

// A control transfer that ends inside its submit leaves the engine's note
// pending until the worker's next pass. Destroyed before that pass, the engine
// settles the transfer itself, before its request and transport go: the
// worker, let in while the transport is being destroyed, finds nothing to do.
TEST_F(UsbEngineTest, AControlEndedInsideItsSubmitIsSettledBeforeTheTransportGoes)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    // With the reads failed and serviced, nothing is in progress, so the
    // engine closes without waiting for the worker.
    device.Unplug();
    ASSERT_TRUE(WaitUntil([&] { return holder.Count(kCDmxIo_Close) >= 1; }));
    const LHandler* transport = engine->transport;
    bool workerLetIn = false;
    usbengine::Control control;
    {
        LDispatcherLock lock(&dispatcher);
        // Set under the lock: the worker routes messages to the holder under it.
        holder.onMessage = [&](const LMessage& message) {
            if (!message.Is(kLHandler_Destructing) || message.sender != transport) return;
            // On the destroying thread, which holds the lock once (this scope):
            // the worker gets one pass in the middle of the destruction.
            dispatcher.Leave();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            dispatcher.Enter();
            workerLetIn = true;
        };
        // Refused by the unplugged device: the transfer ends inside the call.
        engine->SubmitTiming(&control, &control, &usbengine::Control::Done, 1, 2, 3);
        EXPECT_EQ(control.completions.load(), 0);  // the requester hears of it later
        engine.reset();
        holder.onMessage = nullptr;
    }
    EXPECT_TRUE(workerLetIn);
    EXPECT_EQ(control.completions.load(), 1);
    EXPECT_EQ(control.status.load(), static_cast<int32_t>(TransferStatus::Failed));
}

// A completer that marks a write finished and is held up before signalling
// its event: meanwhile the engine completes the write and sends the next
// frame on the same record, so the late signal lands on a transfer in
// progress. It wakes the worker once; the worker does not go on polling the
// pending record until that transfer ends.
TEST_F(UsbEngineTest, ALateSignalOnAReusedRecordDoesNotKeepTheWorkerPolling)
{
    constexpr uint32_t kPauseMs = 200;
    device.SetCompletion(sim::Completion::Held);
    ASSERT_EQ(Open(), OpenResult::Ok);
    usbengine::Frame first;
    usbengine::Frame second;
    Send(first, {0x00, 0x01});
    ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }));
    std::atomic<bool> marked{false};
    std::thread completer([&] { EXPECT_TRUE(device.CompleteHeldPausing(kPauseMs, &marked)); });
    ASSERT_TRUE(WaitUntil([&] { return marked.load(); }));
    // A submission services the queues: the marked write completes and the
    // next frame leaves on the same record before the signal arrives.
    Send(second, {0x00, 0x02});
    usbengine::Control control;
    Timing(control, 1, 2, 3);
    EXPECT_EQ(device.Writes().size(), 2u);
    EXPECT_EQ(device.Pending(sim::Kind::Write), 1u);
    const uint64_t before = sim::Collects();
    completer.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(kPauseMs));
    const uint64_t polls = sim::Collects() - before;
    EXPECT_LT(polls, 100u) << "the worker kept polling the pending write";
    // Before the requests above go out of scope.
    DestroyEngine();
    EXPECT_EQ(control.completions.load(), 1);
}

// The simulated device behind the installed operations table.
class SimulatedTable : public usbengine::DeviceReach {
public:
    static std::unique_ptr<usbengine::DeviceReach> Plug() { return std::make_unique<SimulatedTable>(); }

    std::string Path() const override { return kPath; }
    void SetCompletion(usbengine::Completion mode, uint32_t delayMs) override
    {
        device_.SetCompletion(static_cast<sim::Completion>(mode), delayMs);
    }
    void PlanNext(usbengine::Kind kind, os::UsbResult result, bool refused) override
    {
        sim::Outcome outcome;
        outcome.result = result;
        outcome.refused = refused;
        device_.PlanNext(SimKind(kind), outcome);
    }
    size_t CompleteHeld(bool reverse, uint32_t limit) override { return device_.CompleteHeld(reverse, limit); }
    size_t Pending(usbengine::Kind kind) const override { return device_.Pending(SimKind(kind)); }
    size_t Pending() const override { return device_.Pending(); }
    void FeedIn(const usbengine::Bytes& packet) override { device_.FeedIn(packet); }
    void AnswerControl(const usbengine::Bytes& answer) override { device_.AnswerControl(answer); }
    void Unplug() override { device_.Unplug(); }
    bool IsOpen() const override { return device_.IsOpen(); }
    std::vector<usbengine::Bytes> Writes(std::vector<uint8_t>* pipes) const override
    {
        if (pipes != nullptr) *pipes = device_.WritePipes();
        return device_.Writes();
    }
    std::vector<usbengine::ControlSeen> Controls() const override
    {
        std::vector<usbengine::ControlSeen> out;
        for (const sim::ControlRecord& c : device_.Controls()) {
            out.push_back({usbengine::Bytes(c.setup, c.setup + 8), c.data});
        }
        return out;
    }
    // Nothing stands for the path but the device itself.
    bool PathExists() const override { return false; }

private:
    static sim::Kind SimKind(usbengine::Kind kind) { return static_cast<sim::Kind>(kind); }

    sim::Installed installed_;
    sim::SimDevice device_{kPath};
};

static_assert(static_cast<int>(sim::Kind::Read) == static_cast<int>(usbengine::Kind::Read) &&
                  static_cast<int>(sim::Kind::Write) == static_cast<int>(usbengine::Kind::Write) &&
                  static_cast<int>(sim::Kind::Control) == static_cast<int>(usbengine::Kind::Control),
              "transfer kinds are numbered alike");
static_assert(static_cast<int>(sim::Completion::Inline) == static_cast<int>(usbengine::Completion::Inline) &&
                  static_cast<int>(sim::Completion::Held) == static_cast<int>(usbengine::Completion::Held) &&
                  static_cast<int>(sim::Completion::Thread) == static_cast<int>(usbengine::Completion::Thread),
              "completion modes are numbered alike");
static_assert(sim::kInEndpoint == usbengine::kInEndpoint && sim::kOutEndpoint == usbengine::kOutEndpoint,
              "the simulated endpoints");

using usbengine::UsbEngineCases;
INSTANTIATE_TEST_SUITE_P(Through, UsbEngineCases,
                         ::testing::Values(usbengine::Way{"SimulatedTable", SimulatedTable::Plug}));

}  // namespace
