// The USB engine through the real binding under Wine: the shared cases
// (usb_engine_cases.h: frames out as packet streams, IN packets back as
// frames, control requests with the system's completion records, failures,
// an unplugged device) against a device of the simulated winusb.dll, which
// the product loads from the prefix's system directory.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/usb_engine_cases.h"
#include "wine_usb_fixture.h"

namespace winetest {
namespace {

using usbengine::Bytes;
using usbengine::Completion;
using usbengine::Kind;

// A device of the simulated winusb.dll, played through its control exports.
class WinUsbDll : public usbengine::DeviceReach, private PluggedDevice {
public:
    static std::unique_ptr<usbengine::DeviceReach> Plug()
    {
        auto reach = std::make_unique<WinUsbDll>();
        if (!reach->PlugIn()) return nullptr;
        return reach;
    }

    std::string Path() const override { return Utf8(path); }
    void SetCompletion(Completion mode, uint32_t delayMs) override
    {
        EXPECT_TRUE(sim.setCompletion(device, static_cast<int>(mode), delayMs));
    }
    void PlanNext(Kind kind, os::UsbResult result, bool refused) override
    {
        EXPECT_TRUE(sim.planNext(device, static_cast<int>(kind), static_cast<int>(result), refused ? TRUE : FALSE, -1));
    }
    size_t CompleteHeld(bool reverse, uint32_t limit) override
    {
        return sim.completeHeld(device, reverse ? TRUE : FALSE, limit);
    }
    size_t Pending(Kind kind) const override { return sim.pending(device, static_cast<int>(kind)); }
    size_t Pending() const override { return sim.pending(device, simwinusb::kAnyKind); }
    void FeedIn(const Bytes& packet) override { sim.FeedIn(device, packet); }
    void AnswerControl(const Bytes& answer) override { sim.AnswerControl(device, answer); }
    void Unplug() override { EXPECT_TRUE(sim.unplug(device)); }
    bool IsOpen() const override { return sim.isOpen(device) != FALSE; }
    std::vector<Bytes> Writes(std::vector<uint8_t>* pipes) const override { return sim.Writes(device, pipes); }
    std::vector<usbengine::ControlSeen> Controls() const override
    {
        std::vector<usbengine::ControlSeen> out;
        for (const ControlSeen& c : sim.Controls(device)) out.push_back({c.setup, c.data});
        return out;
    }
    // The device's file, deleted once nobody holds the unplugged device.
    bool PathExists() const override { return winetest::PathExists(path); }
};

static_assert(static_cast<int>(Kind::Read) == simwinusb::kRead && static_cast<int>(Kind::Write) == simwinusb::kWrite &&
                  static_cast<int>(Kind::Control) == simwinusb::kControl,
              "transfer kinds are numbered alike");
static_assert(static_cast<int>(Completion::Inline) == simwinusb::kInline &&
                  static_cast<int>(Completion::Held) == simwinusb::kHeld &&
                  static_cast<int>(Completion::Thread) == simwinusb::kThread,
              "completion modes are numbered alike");
static_assert(static_cast<int>(os::UsbResult::GeneralFailure) == simwinusb::kGeneralFailure &&
                  static_cast<int>(os::UsbResult::Failure) == simwinusb::kFailure,
              "transfer results are numbered alike");
static_assert(usbengine::kInEndpoint == kInEndpoint && usbengine::kOutEndpoint == kOutEndpoint,
              "the simulated endpoints");

using usbengine::UsbEngineCases;
INSTANTIATE_TEST_SUITE_P(Through, UsbEngineCases, ::testing::Values(usbengine::Way{"WinUsbDll", WinUsbDll::Plug}));

}  // namespace
}  // namespace winetest
