// Discovery through the udev database: emulated interfaces of both classes,
// walked through the public enumeration exports (order, identifiers and
// details) and through the system's interface source (device paths, instance
// IDs, serials, locations, USB ids). The emulated devices are added out of
// order, with device nodes numbered against their sysfs order, so only
// sorting by sysfs path passes. A USB interface without a usable serial is
// named by its sysfs device path: it keeps its identifier when it comes back
// on the same port under another device number, and not on another port.
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "discovery/identifier.h"
#include "os/os_discovery.h"
#include "testbed.h"

namespace {

using umock::EmulatedFile;
using umock::EmulatedUsb;

std::string CrcOf(const std::string& path)
{
    return CrcIdentifier(path.c_str(), static_cast<uint32_t>(path.size())).Data();
}

std::string Narrow(const char16_t* text, uint32_t length) { return std::string(text, text + length); }

struct Expected {
    std::string devicePath;
    std::string instanceId;
    std::string serial;  // "-" for none
    std::string identifier;
    std::string location;   // "-" for none
    std::string usbSerial;  // "-" for none
};

class DiscoveryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The first class, added in an order that is neither sysfs nor node order.
        bed.AddUsb({"1-3", 5, ""});                                                       // no serial
        bed.AddUsb({"1-1", 7, "2468"});                                                   // four digits
        bed.AddUsb({"1-5", 11, "1357", true, "{c7c60c86-7f33-443b-9908-2e0cc526c6f5}"});  // GUID case
        bed.AddUsb({"1-2", 3, "A1B2C3"});                                                 // not a number
        bed.AddUsb({"1-4", 9, "0123"});                                                   // leading zero
        bed.AddUsb({"1-6", 13, "5555", true, "{00000000-0000-0000-0000-000000000000}"});  // another class
        // The second class.
        bed.AddFile({"vexafile-b", "7777"});
        bed.AddFile({"vexafile-c", "ABCDEFGHIJKLMNOPQRST"});  // beyond the identifier bound
        bed.AddFile({"vexafile-a", ""});                      // no serial at all
    }

    umock::Testbed bed;
};

// Identifiers that fall back to the checksum cover the USB device's sysfs
// device path, not its node.
const std::vector<Expected> kFirstClass = {
    {"/dev/bus/usb/001/007", "USB\\VID_1234&PID_ABCD\\2468", "2468", "2468", "/devices/vexa-usb/1-1", "2468"},
    {"/dev/bus/usb/001/003", "USB\\VID_1234&PID_ABCD\\A1B2C3", "A1B2C3", CrcOf("/devices/vexa-usb/1-2"),
     "/devices/vexa-usb/1-2", "A1B2C3"},
    {"/dev/bus/usb/001/005", "USB\\VID_1234&PID_ABCD\\1-3", "-", CrcOf("/devices/vexa-usb/1-3"),
     "/devices/vexa-usb/1-3", "-"},
    {"/dev/bus/usb/001/009", "USB\\VID_1234&PID_ABCD\\0123", "0123", CrcOf("/devices/vexa-usb/1-4"),
     "/devices/vexa-usb/1-4", "0123"},
    {"/dev/bus/usb/001/011", "USB\\VID_1234&PID_ABCD\\1357", "1357", "1357", "/devices/vexa-usb/1-5", "1357"},
};
// Devices that are no USB devices have no location: their node is checksummed.
const std::vector<Expected> kSecondClass = {
    {"/dev/vexafile-a", "", "-", CrcOf("/dev/vexafile-a"), "-", "-"},
    {"/dev/vexafile-b", "", "7777", "7777", "-", "-"},
    {"/dev/vexafile-c", "", "ABCDEFGHIJKLMNOPQRST", CrcOf("/dev/vexafile-c"), "-", "-"},
};

TEST_F(DiscoveryTest, TheSystemSourceListsEachClassInSysfsOrder)
{
    const os::InterfaceSource* source = os::CurrentInterfaceSource();
    const std::vector<Expected>* expected[os::kInterfaceClassCount] = {&kFirstClass, &kSecondClass};
    for (uint32_t c = 0; c < os::kInterfaceClassCount; ++c) {
        SCOPED_TRACE("class " + std::to_string(c));
        const os::InterfaceSnapshot snapshot = source->take(&os::kInterfaceClasses[c]);
        ASSERT_NE(snapshot, 0u);
        uint32_t index = 0;
        for (const Expected& e : *expected[c]) {
            SCOPED_TRACE(e.devicePath);
            os::InterfaceEntry entry;
            ASSERT_TRUE(source->fetch(snapshot, index++, &entry));
            EXPECT_EQ(Narrow(entry.devicePath, entry.devicePathLength), e.devicePath);
            if (c == 0) {
                EXPECT_EQ(Narrow(entry.instanceId, entry.instanceIdLength), e.instanceId);
            }
            const std::string serial = entry.serial != nullptr ? Narrow(entry.serial, entry.serialLength) : "-";
            EXPECT_EQ(serial, e.serial);
            const std::string location = entry.location != nullptr ? Narrow(entry.location, entry.locationLength) : "-";
            EXPECT_EQ(location, e.location);
            const std::string usbSerial =
                entry.usbSerial != nullptr ? Narrow(entry.usbSerial, entry.usbSerialLength) : "-";
            EXPECT_EQ(usbSerial, e.usbSerial);
            // The emulated USB devices are 1234:abcd; the file-class nodes
            // have no USB device above them.
            EXPECT_EQ(entry.hasUsbIds, c == 0);
            if (c == 0) {
                EXPECT_EQ(entry.vendorId, 0x1234);
                EXPECT_EQ(entry.productId, 0xABCD);
            }
            EXPECT_EQ(std::string(IdentifierOf(c, entry).Data()), e.identifier);
        }
        os::InterfaceEntry entry;
        EXPECT_FALSE(source->fetch(snapshot, index, &entry)) << "nothing past the last member";
        source->release(snapshot);
    }
}

TEST_F(DiscoveryTest, TheExportsEnumerateBothClassesInOrder)
{
    std::vector<std::string> expected;
    for (const Expected& e : kFirstClass) expected.push_back(e.identifier);
    for (const Expected& e : kSecondClass) expected.push_back(e.identifier);

    VexaEnum* wide = VexaEnum_New();
    VexaEnum* narrow = VexaEnum_New();
    ASSERT_NE(wide, nullptr);
    ASSERT_NE(narrow, nullptr);
    for (const std::string& id : expected) {
        SCOPED_TRACE(id);
        VexaChar16 w[VEXA_ID_MAX_UNITS] = {};
        char a[VEXA_ID_MAX_BYTES] = {};
        ASSERT_EQ(VexaEnum_NextW(wide, w), 1);
        ASSERT_EQ(VexaEnum_NextA(narrow, a), 1);
        EXPECT_EQ(std::u16string(w), std::u16string(id.begin(), id.end()));
        EXPECT_EQ(std::string(a), id);
    }
    VexaChar16 w[VEXA_ID_MAX_UNITS];
    EXPECT_EQ(VexaEnum_NextW(wide, w), 0);
    VexaEnum_Delete(wide);
    VexaEnum_Delete(narrow);
}

TEST_F(DiscoveryTest, ADeviceThatLeavesIsNotListedByTheNextSnapshot)
{
    umockdev_testbed_remove_device(bed.Get(), "/sys/devices/vexa-usb/1-1");
    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    char a[VEXA_ID_MAX_BYTES] = {};
    ASSERT_EQ(VexaEnum_NextA(walk, a), 1);
    EXPECT_EQ(std::string(a), kFirstClass[1].identifier) << "the removed 2468 is gone, the next one is first";
    VexaEnum_Delete(walk);
}

TEST_F(DiscoveryTest, TheInfoWalkDescribesEachInterfaceAsThePlainWalkNamesIt)
{
    std::vector<const Expected*> all;
    for (const Expected& e : kFirstClass) all.push_back(&e);
    for (const Expected& e : kSecondClass) all.push_back(&e);
    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    for (size_t i = 0; i < all.size(); ++i) {
        const Expected& e = *all[i];
        SCOPED_TRACE(e.devicePath);
        VexaInterfaceInfo info;
        info.size = sizeof info;
        ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
        const bool usb = i < kFirstClass.size();
        EXPECT_EQ(info.interface_class, usb ? VEXA_CLASS_USB : VEXA_CLASS_FILE);
        EXPECT_EQ(info.flags, usb ? VEXA_INFO_USB_IDS : 0u);
        EXPECT_EQ(info.vendor_id, usb ? 0x1234 : 0);
        EXPECT_EQ(info.product_id, usb ? 0xABCD : 0);
        EXPECT_EQ(std::string(info.identifier), e.identifier);
        EXPECT_EQ(std::string(info.serial), e.serial == "-" ? "" : e.serial);
        EXPECT_EQ(std::string(info.device_path), e.devicePath);
    }
    VexaInterfaceInfo info;
    info.size = sizeof info;
    EXPECT_EQ(VexaEnum_NextInfo(walk, &info), 0);
    VexaEnum_Delete(walk);
}

// The identifier of the first interface the walk lists.
std::string FirstIdentifier()
{
    VexaEnum* walk = VexaEnum_New();
    char a[VEXA_ID_MAX_BYTES] = {};
    const int found = VexaEnum_NextA(walk, a);
    VexaEnum_Delete(walk);
    return found == 1 ? a : "";
}

TEST(DiscoveryReplugTest, AnInterfaceWithoutSerialKeepsItsIdentifierOnItsPortOnly)
{
    struct Plug {
        const char* name;
        std::string sysname;  // the port chain
        uint32_t devnum;
        bool sameAsFirst;
    };
    const Plug plugs[] = {
        {"first plug-in", "1-1.4", 5, true},
        {"back on the same port, next device number", "1-1.4", 6, true},
        {"same port after many plug-ins", "1-1.4", 127, true},
        {"another port, the first device number again", "1-1.3", 5, false},
        {"a port further down the chain", "1-1.4.2", 8, false},
        {"the first port again", "1-1.4", 9, true},
    };
    std::string first;
    for (const Plug& p : plugs) {
        SCOPED_TRACE(p.name);
        umock::Testbed bed;
        bed.AddUsb({p.sysname, p.devnum, ""});
        const std::string id = FirstIdentifier();
        ASSERT_EQ(id.size(), 8u) << id;
        EXPECT_EQ(id, CrcOf("/devices/vexa-usb/" + p.sysname));
        if (first.empty()) first = id;
        EXPECT_EQ(id == first, p.sameAsFirst) << id << " against " << first;
    }
}

TEST_F(DiscoveryTest, AnInterfaceRemovedAndAddedBackOnItsPortKeepsItsIdentifier)
{
    // 1-3 has no serial: named by its port.
    const std::string before = kFirstClass[2].identifier;
    umockdev_testbed_remove_device(bed.Get(), "/sys/devices/vexa-usb/1-3");
    bed.AddUsb({"1-3", 21, ""});
    bed.AddUsb({"1-7", 23, ""});  // another port
    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    std::vector<std::string> paths;
    std::vector<std::string> ids;
    VexaInterfaceInfo info;
    info.size = sizeof info;
    while (ids.size() < 32 && VexaEnum_NextInfo(walk, &info) == 1) {
        paths.emplace_back(info.device_path);
        ids.emplace_back(info.identifier);
    }
    VexaEnum_Delete(walk);
    std::string back;
    std::string other;
    for (size_t i = 0; i < paths.size(); ++i) {
        if (paths[i] == "/dev/bus/usb/001/021") back = ids[i];
        if (paths[i] == "/dev/bus/usb/001/023") other = ids[i];
    }
    EXPECT_EQ(back, before) << "back on the same port under device number 21";
    EXPECT_FALSE(other.empty());
    EXPECT_NE(other, before) << "another port";
}

}  // namespace
