// VexaEnum_NextInfo through the DLL over interfaces of both classes
// registered with SetupAPI: the walk is the plain walk, and each interface's
// class, USB ids, serial number and device path are read from what the
// system holds (ids from the device path, the serial from the interface's own
// value or else a USB device's instance ID), marshalled into the record as
// the MinGW build lays it out.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace winetest {
namespace {

// Registers one interface for each table row, then steps an enumeration that fills whole records
// beside a plain one that yields identifiers only, and compares each record with its row. The
// system chooses the order and other programs' interfaces may be listed in between, so a record
// finds its row by device path, not by position. That lookup relies on SetUp registering the rows
// in table order. A second test checks that refused calls leave the enumeration where it was.
static_assert(sizeof(VexaInterfaceInfo) == 704 && offsetof(VexaInterfaceInfo, identifier) == 16 &&
                  offsetof(VexaInterfaceInfo, serial) == 64 && offsetof(VexaInterfaceInfo, device_path) == 192,
              "the record's layout is the same as on Linux");

// A serial of 130 ASCII characters: longer than the record's field.
const std::wstring kSerial130 = L"E2E-INFO-LONG-" + std::wstring(116, L'L');

// Rows without VEXA_INFO_USB_IDS in flags expect both ids to be 0, so the call has to write them
// even when there is nothing to report.
struct InfoCase {
    const char* name;
    uint32_t list;
    const wchar_t* instanceId;
    const wchar_t* serial;  // DeviceSerialNumber; null: no value
    uint32_t interfaceClass;
    uint32_t flags;
    uint16_t vendorId;
    uint16_t productId;
    std::string expectedSerial;
};

// kSerial130 must stay defined above this table, which takes a pointer into it and a copy of its
// start while being initialised. The serial field spans bytes 64 to 191 of the record, 128 in all,
// so 127 characters and the terminator fit and the other three are cut.
const InfoCase kCases[] = {
    {"USB device with a serial in its instance ID", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_INFO\\SN77AB", nullptr,
     VEXA_CLASS_USB, VEXA_INFO_USB_IDS, 0x1234, 0x5678, "SN77AB"},
    {"function of a composite device: no serial", kFirstClass, L"USB\\VID_ABCD&PID_00EF&MI_01\\E2EINFO2", nullptr,
     VEXA_CLASS_USB, VEXA_INFO_USB_IDS, 0xABCD, 0x00EF, ""},
    {"the interface's own serial comes first", kFirstClass, L"USB\\VID_1234&PID_5678&E2E_INFO\\4712", L"E2E-OWN",
     VEXA_CLASS_USB, VEXA_INFO_USB_IDS, 0x1234, 0x5678, "E2E-OWN"},
    {"second class with a serial", kSecondClass, L"ROOT\\VEXA_E2E_INFO\\0001", L"E2E-SER-9", VEXA_CLASS_FILE, 0, 0, 0,
     "E2E-SER-9"},
    {"second class, serial longer than the field", kSecondClass, L"ROOT\\VEXA_E2E_INFO\\0002", kSerial130.c_str(),
     VEXA_CLASS_FILE, VEXA_INFO_SERIAL_CUT, 0, 0, Utf8(kSerial130.substr(0, 127))},
    {"second class without a serial", kSecondClass, L"ROOT\\VEXA_E2E_INFO\\0003", nullptr, VEXA_CLASS_FILE, 0, 0, 0,
     ""},
};

using NextInfoFn = int(VEXA_CALL*)(VexaEnum*, VexaInterfaceInfo*);

class E2eInterfaceInfoWineTest : public E2eWineTest {
protected:
    void SetUp() override
    {
        E2eWineTest::SetUp();
        // A failed ASSERT in the base SetUp returns from that function only; without this check
        // the set-up would go on without a loaded DLL.
        if (HasFatalFailure()) return;
        // GetModuleHandleW finds only modules that are already loaded, so this has to follow the
        // base SetUp.
        nextInfo = reinterpret_cast<NextInfoFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"VexaLib.dll"), "VexaEnum_NextInfo")));
        ASSERT_NE(nextInfo, nullptr);
        for (const InfoCase& c : kCases) {
            SCOPED_TRACE(c.name);
            // Only the registration is made, with no simulated device or pipe server behind the
            // path, so the records must come from what the system holds. Row i becomes
            // registration i, as CaseOf expects.
            ASSERT_NE(Register(c.instanceId, c.list, c.serial), nullptr);
        }
    }

    // The case whose registered path the record names; size(kCases) for none.
    size_t CaseOf(const VexaInterfaceInfo& info) const
    {
        for (size_t i = 0; i < std::size(kCases); ++i) {
            if (SamePath(Wide(info.device_path), PathOf(i))) return i;
        }
        // One past the last row stands for an interface that the test did not register.
        return std::size(kCases);
    }

    NextInfoFn nextInfo = nullptr;
};

TEST_F(E2eInterfaceInfoWineTest, EachInterfaceIsDescribedInThePlainWalksOrder)
{
    VexaEnum* described = dll.enumNew();
    VexaEnum* plain = dll.enumNew();
    ASSERT_NE(described, nullptr);
    ASSERT_NE(plain, nullptr);
    std::vector<bool> seen(std::size(kCases), false);
    // The bound keeps an enumeration that never ends from hanging the test.
    for (int guard = 0; guard < 1000; ++guard) {
        VexaInterfaceInfo info;
        // The filler exposes fields the call leaves unwritten: an id that should be 0 would read
        // 0xA5A5. The size is set afterwards because the fill overwrites it.
        std::memset(&info, 0xA5, sizeof info);
        info.size = sizeof info;
        char identifier[VEXA_ID_MAX_BYTES];
        const int gotInfo = nextInfo(described, &info);
        const int gotPlain = dll.enumNextA(plain, identifier);
        ASSERT_EQ(gotInfo, gotPlain);
        if (gotInfo != 1) break;
        // Compared before foreign interfaces are skipped, so they too must agree in both walks.
        EXPECT_STREQ(info.identifier, identifier) << "the walks are in step";
        const size_t i = CaseOf(info);
        if (i == std::size(kCases)) continue;  // another program's interface
        const InfoCase& c = kCases[i];
        SCOPED_TRACE(c.name);
        seen[i] = true;
        EXPECT_EQ(info.size, sizeof info);
        EXPECT_EQ(info.interface_class, c.interfaceClass);
        EXPECT_EQ(info.flags, c.flags);
        EXPECT_EQ(info.vendor_id, c.vendorId);
        EXPECT_EQ(info.product_id, c.productId);
        EXPECT_EQ(std::string(info.serial), c.expectedSerial);
        EXPECT_EQ(std::string(info.device_path), Utf8(PathOf(i))) << "the path as the system lists it";
    }
    // Without this check, a row that was never listed would pass unnoticed.
    for (size_t i = 0; i < std::size(kCases); ++i) EXPECT_TRUE(seen[i]) << kCases[i].name;
    dll.enumDelete(described);
    dll.enumDelete(plain);
}

TEST_F(E2eInterfaceInfoWineTest, ARecordTooSmallOrNullIsRefusedWithoutAStep)
{
    VexaEnum* walk = dll.enumNew();
    VexaEnum* plain = dll.enumNew();
    char first[VEXA_ID_MAX_BYTES];
    // The plain walk supplies the first identifier, which the other walk must still yield after
    // its refused calls.
    ASSERT_EQ(dll.enumNextA(plain, first), 1);
    VexaInterfaceInfo info;
    std::memset(&info, 0xA5, sizeof info);
    info.size = VEXA_INTERFACE_INFO_SIZE_V1 - 1;
    EXPECT_EQ(nextInfo(walk, &info), 0);
    // The filler is still there, so the refused call did not write an identifier.
    EXPECT_EQ(static_cast<unsigned char>(info.identifier[0]), 0xA5);
    EXPECT_EQ(nextInfo(walk, nullptr), 0);
    EXPECT_EQ(nextInfo(nullptr, &info), 0);
    info.size = sizeof info;
    // Had any refused call advanced the walk, this would yield a later interface or none.
    ASSERT_EQ(nextInfo(walk, &info), 1);
    EXPECT_STREQ(info.identifier, first) << "the refused calls took no step";
    dll.enumDelete(walk);
    dll.enumDelete(plain);
}

}  // namespace
}  // namespace winetest
