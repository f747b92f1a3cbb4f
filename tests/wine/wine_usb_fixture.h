// The USB engine under Wine with nothing simulated on the host's side: the
// product binds winusb.dll from the prefix's system directory, which is the
// simulation, opens a device file in the prefix and drives it with a real
// worker. The test plays the device through the DLL's control exports.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "engines/usb_engine_driver.h"
#include "sim_winusb_client.h"

namespace winetest {

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;

using common::Stream;

// A device plugged in through the simulated winusb.dll, at a path in this
// process's own folder of the prefix. Every device is unplugged and the
// folder removed at destruction.
class PluggedDevice {
public:
    PluggedDevice() = default;
    ~PluggedDevice()
    {
        if (sim.reset != nullptr) sim.reset();
        if (!folder.empty()) RemoveDirectoryW(folder.c_str());
    }
    PluggedDevice(const PluggedDevice&) = delete;
    PluggedDevice& operator=(const PluggedDevice&) = delete;

    // Loads the simulation and plugs the device in; false, with the reason
    // added as a failure, when either fails.
    bool PlugIn()
    {
        if (!sim.Load()) {
            ADD_FAILURE() << "winusb.dll in the prefix's system32 is not the simulated one: install "
                             "tests/wine/simwinusb's build there and run with WINEDLLOVERRIDES=winusb=n";
            return false;
        }
        folder = DeviceFolder();
        path = folder + L"\\interface-1";
        device = sim.plug(path.c_str());
        if (device == 0) {
            ADD_FAILURE() << "cannot create the device file";
            return false;
        }
        return true;
    }

    SimWinUsb sim;
    std::wstring folder;
    std::wstring path;
    int device = 0;
};

class WineUsbTest : public ::testing::Test, protected usbengine::UsbEngineDriver, protected PluggedDevice {
protected:
    void SetUp() override { ASSERT_TRUE(PlugIn()); }
    void TearDown() override
    {
        if (engine) DestroyEngine();
    }

    OpenResult Open(const std::wstring& at) { return OpenAt(Utf8(at).c_str()); }
    OpenResult Open() { return Open(path); }

    uint32_t Pending(int kind) const { return sim.pending(device, kind); }
};

}  // namespace winetest
