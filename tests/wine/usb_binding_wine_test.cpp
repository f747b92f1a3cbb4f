// The product's run-time binding of the system's USB library, loaded from the
// prefix's system directory: it finds the simulation there, and a device path
// opens only while its device is plugged in.
#include <gtest/gtest.h>

#include "os/os_usb.h"
#include "wine_usb_fixture.h"

namespace winetest {
namespace {

using UsbBindingTest = WineUsbTest;

TEST_F(UsbBindingTest, TheSystemLibraryIsBoundWithEveryEntryPoint)
{
    os::UsbBinding binding = os::LoadUsb();
    ASSERT_NE(binding.ops, nullptr);
    EXPECT_NE(binding.module, nullptr);  // the system's library, not an installed table
    os::ReleaseUsb(&binding);
}

TEST_F(UsbBindingTest, ADevicePathOpensOnlyWhileItsDeviceIsPluggedIn)
{
    // Plugged in and then removed, so the simulation has known this path once; that sets it apart
    // from the path that was never plugged in, yet both must give NotPresent.
    const std::wstring unplugged = folder + L"\\interface-unplugged";
    const int gone = sim.plug(unplugged.c_str());
    ASSERT_NE(gone, 0);
    ASSERT_TRUE(sim.unplug(gone));
    struct Case {
        const char* name;
        std::wstring path;
        OpenResult want;
    } cases[] = {
        {"plugged in", path, OpenResult::Ok},
        {"unplugged", unplugged, OpenResult::NotPresent},
        {"never plugged in", folder + L"\\interface-never", OpenResult::NotPresent},
        {"in a folder that does not exist", folder + L"\\missing\\interface-1", OpenResult::NotPresent},
    };
    os::UsbBinding binding = os::LoadUsb();
    ASSERT_NE(binding.ops, nullptr);
    const os::UsbOps* ops = binding.ops;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::UsbHandle file = 0;
        // The handle starts at 0, and a refused open must leave it at 0 as well as return
        // NotPresent.
        EXPECT_EQ(ops->openFile(Utf8(c.path).c_str(), &file), c.want);
        if (c.want != OpenResult::Ok) {
            EXPECT_EQ(file, 0u);
            continue;
        }
        ASSERT_NE(file, 0u);
        os::UsbHandle iface = 0;
        EXPECT_TRUE(ops->initialize(file, &iface));
        EXPECT_NE(iface, 0u);
        EXPECT_TRUE(sim.isOpen(device));
        os::UsbPipeInfo pipes[2] = {};
        EXPECT_TRUE(ops->queryPipe(iface, 0, 0, &pipes[0]));
        EXPECT_TRUE(ops->queryPipe(iface, 0, 1, &pipes[1]));
        // The refused query is given the slot that already holds the second pipe, so the check of
        // its id below also shows that a failed call leaves that id as it was.
        EXPECT_FALSE(ops->queryPipe(iface, 0, 2, &pipes[1]));  // past the last pipe
        EXPECT_EQ(pipes[0].id, kInEndpoint);
        EXPECT_EQ(pipes[0].type, os::kUsbPipeInterrupt);
        EXPECT_EQ(pipes[1].id, kOutEndpoint);
        // The interface handle was obtained from the file handle, so it is freed first; once both
        // are gone the simulation must report the device closed.
        ops->free(iface);
        ops->closeFile(file);
        EXPECT_FALSE(sim.isOpen(device));
    }
    os::ReleaseUsb(&binding);
}

TEST_F(UsbBindingTest, TheDeviceReleaseIsReadFromTheDescriptor)
{
    ASSERT_EQ(Open(), OpenResult::Ok);
    // Starts at a value other than the expected one, so a call that returned 0 without storing the
    // release would still fail the test.
    uint32_t release = 0;
    EXPECT_EQ(engine->transport->GetDeviceRelease(&release), 0);
    EXPECT_EQ(release, 0x0100u);
}

}  // namespace
}  // namespace winetest
