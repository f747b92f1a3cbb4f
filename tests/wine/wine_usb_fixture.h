// The USB engine under Wine with nothing simulated on the host's side: the
// product binds winusb.dll from the prefix's system directory, which is the
// simulation, opens a device file in the prefix and drives it with a real
// worker. The test plays the device through the DLL's control exports.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/usb_engine_driver.h"
#include "sim_winusb_client.h"

namespace winetest {

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;

using usbengine::Control;
using usbengine::Frame;
using usbengine::Stream;

class WineUsbTest : public ::testing::Test, protected usbengine::UsbEngineDriver {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Load()) << "winusb.dll in the prefix's system32 is not the simulated one: install "
                                   "tests/wine/simwinusb's build there and run with WINEDLLOVERRIDES=winusb=n";
        folder = DeviceFolder();
        path = folder + L"\\interface-1";
        device = sim.plug(path.c_str());
        ASSERT_NE(device, 0) << "cannot create the device file";
    }

    void TearDown() override
    {
        if (engine) DestroyEngine();
        if (sim.reset != nullptr) sim.reset();
        RemoveDirectoryW(folder.c_str());
    }

    OpenResult Open(const std::wstring& at) { return OpenAt(Utf8(at).c_str()); }
    OpenResult Open() { return Open(path); }

    // Destroys the engine, failing the test (and ending the process, which
    // could not go on) if the destruction does not return in a generous bound.
    void DestroyEngine()
    {
        std::atomic<bool> returned{false};
        std::thread destroyer([&] {
            engine.reset();
            returned = true;
        });
        if (!WaitUntil([&] { return returned.load(); }, 30000)) {
            ADD_FAILURE() << "destroying the engine did not return";
            std::fflush(stdout);
            std::_Exit(1);
        }
        destroyer.join();
    }

    uint32_t Pending(int kind) const { return sim.pending(device, kind); }

    SimWinUsb sim;
    std::wstring folder;
    std::wstring path;
    int device = 0;
};

}  // namespace winetest
