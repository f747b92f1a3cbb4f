// Discovery through the udev database: emulated interfaces of both classes,
// walked through the public enumeration exports (order and identifiers) and
// through the system's interface source (device paths, instance IDs,
// serials). The emulated devices are added out of order, with device nodes
// numbered against their sysfs order, so only sorting by sysfs path passes.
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

const std::vector<Expected> kFirstClass = {
    {"/dev/bus/usb/001/007", "USB\\VID_1234&PID_ABCD\\2468", "2468", "2468"},
    {"/dev/bus/usb/001/003", "USB\\VID_1234&PID_ABCD\\A1B2C3", "A1B2C3", CrcOf("/dev/bus/usb/001/003")},
    {"/dev/bus/usb/001/005", "USB\\VID_1234&PID_ABCD\\1-3", "-", CrcOf("/dev/bus/usb/001/005")},
    {"/dev/bus/usb/001/009", "USB\\VID_1234&PID_ABCD\\0123", "0123", CrcOf("/dev/bus/usb/001/009")},
    {"/dev/bus/usb/001/011", "USB\\VID_1234&PID_ABCD\\1357", "1357", "1357"},
};
const std::vector<Expected> kSecondClass = {
    {"/dev/vexafile-a", "", "-", CrcOf("/dev/vexafile-a")},
    {"/dev/vexafile-b", "", "7777", "7777"},
    {"/dev/vexafile-c", "", "ABCDEFGHIJKLMNOPQRST", CrcOf("/dev/vexafile-c")},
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

}  // namespace
