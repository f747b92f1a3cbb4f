// Enumeration and opening by identifier through the DLL, over interfaces of
// both classes registered with SetupAPI: each is named by the rule that
// applies to it, in the system's order, alike in both text forms, and its
// identifier opens the very device behind its path.
#include <gtest/gtest.h>

#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace winetest {
namespace {

struct IdentifierCase {
    const char* name;
    uint32_t list;
    const wchar_t* instanceId;
    const wchar_t* serial;   // DeviceSerialNumber, terminated; null: no value
    const char* identifier;  // UTF-8; null: the checksum of the device path
};

// Serials of 15 units (the longest taken), 16 and 40 units (too long).
const wchar_t kSerial15[] = L"E2E-FIFTEEN-015";
const wchar_t kSerial16[] = L"E2E-SIXTEEN--016";
const wchar_t kSerial40[] = L"E2E-FORTY-0123456789ABCDEFGHIJKLMNOPQRST";
static_assert(sizeof(kSerial15) / sizeof(wchar_t) == 16 && sizeof(kSerial16) / sizeof(wchar_t) == 17 &&
                  sizeof(kSerial40) / sizeof(wchar_t) == 41,
              "serial lengths");

const IdentifierCase kCases[] = {
    {"first class, four-digit instance number", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\4711", nullptr, "4711"},
    {"first class, instance 0042 (leading zero)", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\0042", nullptr,
     nullptr},
    {"first class, instance 0999", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\0999", nullptr, nullptr},
    {"first class, instance 10000", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\10000", nullptr, nullptr},
    {"first class, instance 12a4", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\12a4", nullptr, nullptr},
    {"first class, a serial is not looked at", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_IDS\\E2ES", L"E2E-IGNORED",
     nullptr},
    {"second class, serial", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0001", L"E2E-SER-7", "E2E-SER-7"},
    {"second class, non-ASCII serial", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0002", L"S\u00E9rie-E2E",
     "S\xC3\xA9rie-E2E"},
    {"second class, serial of 15 units", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0003", kSerial15, "E2E-FIFTEEN-015"},
    {"second class, serial of 16 units", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0004", kSerial16, nullptr},
    {"second class, serial of 40 units", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0005", kSerial40, nullptr},
    {"second class, empty serial", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\0006", L"", nullptr},
    {"second class, no serial, an instance number is not looked at", kSecondClass, L"ROOT\\VEXA_E2E_IDS\\4713", nullptr,
     nullptr},
};

// What the DLL's two walks report at one step: the UTF-16 identifier in
// UTF-8, and the 8-bit form.
struct Listed {
    std::string wide;
    std::string narrow;
};

class E2eIdentifiersWineTest : public E2eWineTest {
protected:
    struct Device {
        int usb = 0;
        PipeDevice* pipe = nullptr;
    };

    void SetUp() override
    {
        E2eWineTest::SetUp();
        if (HasFatalFailure()) return;
        for (const IdentifierCase& c : kCases) {
            SCOPED_TRACE(c.name);
            Device device;
            if (c.list == kFirstClass) {
                device.usb = PlugUsb(c.instanceId, c.serial);
                ASSERT_NE(device.usb, 0);
            } else {
                device.pipe = AddPipe(c.instanceId, c.serial);
                ASSERT_NE(device.pipe, nullptr);
            }
            devices.push_back(device);
        }
        // Each case's identifier, from its device path exactly as the system
        // lists it, and the cases in the system's order, first class first.
        expected.resize(std::size(kCases));
        for (uint32_t list : {kFirstClass, kSecondClass}) {
            for (const std::wstring& path : PresentPaths(list)) {
                for (size_t i = 0; i < std::size(kCases); ++i) {
                    if (kCases[i].list != list || !SamePath(path, PathOf(i))) continue;
                    expected[i] = kCases[i].identifier != nullptr ? kCases[i].identifier : ChecksumIdentifier(path);
                    inSystemOrder.push_back(expected[i]);
                }
            }
        }
        ASSERT_EQ(inSystemOrder.size(), std::size(kCases)) << "not every registered interface is present";
        ASSERT_EQ(std::set<std::string>(expected.begin(), expected.end()).size(), expected.size())
            << "two cases share an identifier";
    }

    // Both walks side by side, step by step, until either ends.
    std::vector<Listed> Walk()
    {
        std::vector<Listed> listed;
        VexaEnum* wide = dll.enumNew();
        VexaEnum* narrow = dll.enumNew();
        EXPECT_NE(wide, nullptr);
        EXPECT_NE(narrow, nullptr);
        for (int guard = 0; guard < 1000; ++guard) {
            VexaChar16 units[VEXA_ID_MAX_UNITS];
            char bytes[VEXA_ID_MAX_BYTES];
            const int gotWide = dll.enumNextW(wide, units);
            const int gotNarrow = dll.enumNextA(narrow, bytes);
            EXPECT_EQ(gotWide, gotNarrow);
            if (gotWide != 1 || gotNarrow != 1) break;
            listed.push_back({Utf8(std::wstring(units)), bytes});
        }
        // A finished walk stays finished and leaves the buffer alone.
        VexaChar16 untouched[VEXA_ID_MAX_UNITS] = {0x5A5A};
        EXPECT_EQ(dll.enumNextW(wide, untouched), 0);
        EXPECT_EQ(untouched[0], 0x5A5A);
        dll.enumDelete(wide);
        dll.enumDelete(narrow);
        return listed;
    }

    // True when the case's device was opened through its path.
    bool DeviceOpened(size_t index)
    {
        const Device& device = devices[index];
        if (device.usb != 0) return sim.isOpen(device.usb) != FALSE;
        return device.pipe->WaitConnected(5000);
    }

    std::vector<Device> devices;             // by case
    std::vector<std::string> expected;       // by case
    std::vector<std::string> inSystemOrder;  // the expected identifiers in the system's order
};

TEST_F(E2eIdentifiersWineTest, TheWalkNamesEveryInterfaceByItsRuleInTheSystemsOrder)
{
    const std::vector<Listed> listed = Walk();
    // Interfaces that other programs registered may be listed too: only the
    // test's own identifiers are compared, in the order they came.
    const std::set<std::string> own(expected.begin(), expected.end());
    std::vector<std::string> ownListed;
    for (const Listed& l : listed) {
        SCOPED_TRACE(l.wide);
        EXPECT_EQ(l.narrow, l.wide) << "the 8-bit form differs from the UTF-16 one";
        if (own.count(l.wide) != 0) ownListed.push_back(l.wide);
    }
    EXPECT_EQ(ownListed, inSystemOrder);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        if (kCases[i].identifier == nullptr) {
            EXPECT_EQ(expected[i].size(), 8u) << expected[i];
        }
    }
}

TEST_F(E2eIdentifiersWineTest, EachIdentifierOpensTheDeviceBehindItsPath)
{
    for (size_t i = 0; i < std::size(kCases); ++i) {
        SCOPED_TRACE(kCases[i].name);
        SCOPED_TRACE(expected[i]);
        const VexaHandle handle = OpenW(expected[i]);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(DeviceOpened(i));
        // No other of the test's devices was opened instead.
        for (size_t j = 0; j < devices.size(); ++j) {
            if (j != i && devices[j].usb != 0) {
                EXPECT_FALSE(sim.isOpen(devices[j].usb)) << kCases[j].name;
            }
        }
        Close(handle);
        if (devices[i].usb != 0) {
            EXPECT_FALSE(sim.isOpen(devices[i].usb)) << "still open after the close";
        }
    }
}

TEST_F(E2eIdentifiersWineTest, OpeningWithoutAnIdentifierOpensTheFirstListedInterface)
{
    const std::vector<Listed> listed = Walk();
    ASSERT_FALSE(listed.empty());
    size_t first = std::size(kCases);
    for (size_t i = 0; i < std::size(kCases); ++i) {
        if (expected[i] == listed.front().wide) first = i;
    }
    if (first == std::size(kCases)) GTEST_SKIP() << "another program's interface is listed first";
    struct Way {
        const char* name;
        VexaHandle (*open)(const VexaDll&);
    } ways[] = {
        {"Vexa_Open", [](const VexaDll& d) { return d.open(); }},
        {"Vexa_OpenIDW(NULL)", [](const VexaDll& d) { return d.openIdW(nullptr); }},
        {"Vexa_OpenIDA(NULL)", [](const VexaDll& d) { return d.openIdA(nullptr); }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const VexaHandle handle = Track(way.open(dll));
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(DeviceOpened(first)) << kCases[first].name;
        Close(handle);
    }
}

}  // namespace
}  // namespace winetest
