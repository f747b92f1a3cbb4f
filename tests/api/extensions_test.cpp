// The calls of vexa.h's extension section as an application calls them: the
// library's version against the header's, the interface record's layout, and
// VexaEnum_NextInfo over a made-up list of attached interfaces (its walk is
// the plain walk, its size rule, its bounds and its null cases).
#define VEXA_STATIC  // linked with the library's objects, not through the DLL
#include "vexa.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/fake_interfaces.h"
#include "discovery/identifier.h"
#include "os/os_seams.h"

namespace {

// The record is laid out the same by every compiler the library is built
// with (GCC and clang on Linux, MinGW x64 and i686): fixed-width fields, no
// padding, 4-byte alignment.
static_assert(sizeof(VexaInterfaceInfo) == 704, "record size");
static_assert(alignof(VexaInterfaceInfo) == 4, "record alignment");
static_assert(offsetof(VexaInterfaceInfo, size) == 0, "size comes first");
static_assert(offsetof(VexaInterfaceInfo, interface_class) == 4, "layout");
static_assert(offsetof(VexaInterfaceInfo, flags) == 8, "layout");
static_assert(offsetof(VexaInterfaceInfo, vendor_id) == 12, "layout");
static_assert(offsetof(VexaInterfaceInfo, product_id) == 14, "layout");
static_assert(offsetof(VexaInterfaceInfo, identifier) == 16, "layout");
// The identifier takes bytes 16 to 61, 46 in all, so these two bytes bring the serial to offset
// 64; were they left out, the record would shift every later field.
static_assert(offsetof(VexaInterfaceInfo, reserved) == 62, "layout");
// The serial has 192 - 64 = 128 bytes and the path 704 - 192 = 512, the terminating zero included
// in both.
static_assert(offsetof(VexaInterfaceInfo, serial) == 64, "layout");
static_assert(offsetof(VexaInterfaceInfo, device_path) == 192, "layout");
// Equal only while the record has no later fields. When one is appended sizeof grows but the
// constant has to stay at 704, because it is the smallest size that VexaEnum_NextInfo accepts.
static_assert(VEXA_INTERFACE_INFO_SIZE_V1 == sizeof(VexaInterfaceInfo), "the first version is this one");

// Checks the one version in its three forms against each other: the number from the library, the
// header's string and the header's three parts. A part changed in one place but not in the others
// fails here.
TEST(Version, TheCallReportsTheHeadersVersion)
{
    EXPECT_EQ(Vexa_GetVersion(), VEXA_VERSION);
    char text[32];
    std::snprintf(text, sizeof text, "%d.%d.%d", VEXA_VERSION_MAJOR, VEXA_VERSION_MINOR, VEXA_VERSION_PATCH);
    EXPECT_STREQ(VEXA_VERSION_STRING, text);
    const uint32_t packed = Vexa_GetVersion();
    EXPECT_EQ((packed >> 16) & 0xFFu, static_cast<uint32_t>(VEXA_VERSION_MAJOR));
    EXPECT_EQ((packed >> 8) & 0xFFu, static_cast<uint32_t>(VEXA_VERSION_MINOR));
    EXPECT_EQ(packed & 0xFFu, static_cast<uint32_t>(VEXA_VERSION_PATCH));
    // The parts take 8 bits each, so the top byte stays zero.
    EXPECT_EQ(packed >> 24, 0u);
}

TEST(Version, PackingOrdersVersions)
{
    struct Case {
        uint32_t packed;
        uint32_t expected;
    };
    const Case cases[] = {
        {VEXA_MAKE_VERSION(0, 0, 0), 0x000000u}, {VEXA_MAKE_VERSION(0, 1, 0), 0x000100u},
        {VEXA_MAKE_VERSION(1, 2, 3), 0x010203u}, {VEXA_MAKE_VERSION(255, 255, 255), 0xFFFFFFu},
        {VEXA_MAKE_VERSION(1, 0, 0), 0x010000u}, {VEXA_MAKE_VERSION(0, 255, 255), 0x00FFFFu},
    };
    for (const Case& c : cases) EXPECT_EQ(c.packed, c.expected);
    // The tightest case: 0x010000 is just one above 0x00FFFF, so a lower part at its maximum still
    // does not reach the next major.
    EXPECT_GT(VEXA_MAKE_VERSION(1, 0, 0), VEXA_MAKE_VERSION(0, 255, 255));
    EXPECT_GT(VEXA_MAKE_VERSION(0, 2, 0), VEXA_MAKE_VERSION(0, 1, 255));
}

// --- The attached interfaces ------------------------------------------------------

const std::u16string kLongPath = u"/dev/" + std::u16string(600, u'x');
// One byte too many for the 128-byte serial field, which holds 127 bytes of text and a zero. Byte
// 127 is the first half of the two-byte last character, so the cut has to fall before it and
// leaves 126 bytes.
const std::u16string kLongSerial = std::u16string(126, u'S') + u"\u00E9";  // 128 bytes as UTF-8

// What VexaEnum_NextInfo should report for one attached interface; the identifier is not here
// because the tests take it from the plain walk.
struct ExpectedInfo {
    uint32_t interfaceClass;
    uint32_t flags;
    uint16_t vendorId;
    uint16_t productId;
    std::string serial;
    std::string devicePath;
};

// Attaches three USB and two file-class interfaces, each chosen for a different outcome in flags,
// serial or path, and lists the expected records in walk order.
class NextInfoTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        attached = common::FakeSystem();
        // The source is obtained without naming a system, so this pointer is what ties it to the
        // fixture's own list; it is set before the source is installed.
        common::currentFakeSystem = &attached;
        // Has a location but no USB serial, so its identifier is a checksum of the location and
        // its serial field stays empty.
        common::FakeInterface usb = {u"/dev/bus/usb/001/005", u"USB\\VID_1234&PID_ABCD\\1-3", false, u""};
        usb.hasUsbIds = true;
        usb.vendorId = 0x1234;
        usb.productId = 0xABCD;
        usb.hasLocation = true;
        usb.location = u"/devices/vexa-usb/1-3";
        common::FakeInterface usbSerial = {u"/dev/bus/usb/001/007", u"USB\\VID_0403&PID_6001\\2468", false, u""};
        usbSerial.hasUsbIds = true;
        usbSerial.vendorId = 0x0403;
        usbSerial.productId = 0x6001;
        usbSerial.hasUsbSerial = true;
        usbSerial.usbSerial = u"2468";
        // The path is 605 bytes, more than the 512-byte field. It is reported as empty with a
        // flag, not cut, since part of a path would name something else; the interface still
        // counts as a step of the walk.
        common::FakeInterface longPath = {kLongPath, u"USB\\VID_0000&PID_0000\\9999", false, u""};
        attached.classes[0].members = {usb, usbSerial, longPath};
        common::FakeInterface file = {u"/dev/vexafile-b", u"", true, u"7777"};
        common::FakeInterface fileLongSerial = {u"/dev/vexafile-c", u"", true, kLongSerial};
        attached.classes[1].members = {file, fileLongSerial};
        os::InstallInterfaceSource(common::FakeSource());

        // Follows the order of the lists above, class 0 before class 1; a change to either list
        // needs the same change here.
        expected = {
            {VEXA_CLASS_USB, VEXA_INFO_USB_IDS, 0x1234, 0xABCD, "", "/dev/bus/usb/001/005"},
            {VEXA_CLASS_USB, VEXA_INFO_USB_IDS, 0x0403, 0x6001, "2468", "/dev/bus/usb/001/007"},
            {VEXA_CLASS_USB, VEXA_INFO_PATH_TOO_LONG, 0, 0, "", ""},
            {VEXA_CLASS_FILE, 0, 0, 0, "7777", "/dev/vexafile-b"},
            {VEXA_CLASS_FILE, VEXA_INFO_SERIAL_CUT, 0, 0, std::string(126, 'S'), "/dev/vexafile-c"},
        };
    }
    void TearDown() override
    {
        // Reverse of SetUp: the source goes first, so nothing can walk the list once the pointer
        // to it is cleared.
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    // The identifiers the plain walk reports, in order.
    std::vector<std::string> PlainIdentifiers()
    {
        // The limit of 64 ends the loop even if a walk never reported its end; with five
        // interfaces attached it is not reached.
        std::vector<std::string> ids;
        VexaEnum* walk = VexaEnum_New();
        char a[VEXA_ID_MAX_BYTES];
        while (ids.size() < 64 && VexaEnum_NextA(walk, a) == 1) ids.emplace_back(a);
        VexaEnum_Delete(walk);
        return ids;
    }

    common::FakeSystem attached;
    std::vector<ExpectedInfo> expected;
};

// A record with every byte set to a known pattern, so that bytes the library writes or leaves
// alone can be told apart. The size is stored after the memset, which would otherwise overwrite
// it.
VexaInterfaceInfo Filled(unsigned char fill)
{
    VexaInterfaceInfo info;
    std::memset(&info, fill, sizeof info);
    info.size = sizeof info;
    return info;
}

TEST_F(NextInfoTest, DescribesEveryInterfaceInThePlainWalksOrder)
{
    const std::vector<std::string> ids = PlainIdentifiers();
    ASSERT_EQ(ids.size(), expected.size());
    // Pins one identifier to an independently computed value; the others are only compared between
    // the two kinds of walk. 21 is the length of the location text.
    EXPECT_EQ(ids[0], CrcIdentifier("/devices/vexa-usb/1-3", 21).Data()) << "the checksum of the location";
    VexaEnum* walk = VexaEnum_New();
    ASSERT_NE(walk, nullptr);
    for (size_t i = 0; i < expected.size(); ++i) {
        const ExpectedInfo& e = expected[i];
        SCOPED_TRACE(e.devicePath.substr(0, 40));
        VexaInterfaceInfo info = Filled(0xA5);
        ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
        EXPECT_EQ(info.size, sizeof info) << "the size is the caller's";
        EXPECT_EQ(info.interface_class, e.interfaceClass);
        EXPECT_EQ(info.flags, e.flags);
        EXPECT_EQ(info.vendor_id, e.vendorId);
        EXPECT_EQ(info.product_id, e.productId);
        EXPECT_STREQ(info.identifier, ids[i].c_str());
        // The fill was 0xA5, so a zero here shows that the library wrote the reserved bytes.
        EXPECT_EQ(info.reserved[0], 0);
        EXPECT_EQ(info.reserved[1], 0);
        EXPECT_EQ(std::string(info.serial), e.serial);
        EXPECT_EQ(std::string(info.device_path), e.devicePath);
        // Every text field is terminated within its bound and zero after its
        // text, so no earlier content shows through.
        for (const auto& field :
             {std::make_pair(info.identifier, sizeof info.identifier), std::make_pair(info.serial, sizeof info.serial),
              std::make_pair(info.device_path, sizeof info.device_path)}) {
            const size_t length = std::strlen(field.first);
            ASSERT_LT(length, field.second);
            // For the cut serial the length is 126, so bytes 126 and 127 must both be zero.
            for (size_t b = length; b < field.second; ++b) ASSERT_EQ(field.first[b], 0) << b;
        }
    }
    VexaInterfaceInfo untouched = Filled(0xA5);
    // Comparing whole records with memcmp is sound because the layout has no padding bytes.
    const VexaInterfaceInfo before = untouched;
    EXPECT_EQ(VexaEnum_NextInfo(walk, &untouched), 0);
    EXPECT_EQ(std::memcmp(&untouched, &before, sizeof before), 0) << "an ended walk leaves the record alone";
    VexaEnum_Delete(walk);
}

// All three calls advance one shared position: with five interfaces the calls alternate and must
// yield ids 0 to 4 with none repeated or skipped.
TEST_F(NextInfoTest, MixedWithThePlainCallsEachCallTakesOneStep)
{
    const std::vector<std::string> ids = PlainIdentifiers();
    ASSERT_EQ(ids.size(), 5u);
    VexaEnum* walk = VexaEnum_New();
    VexaInterfaceInfo info = Filled(0);
    char a[VEXA_ID_MAX_BYTES];
    VexaChar16 w[VEXA_ID_MAX_UNITS];
    ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
    EXPECT_EQ(info.identifier, ids[0]);
    ASSERT_EQ(VexaEnum_NextA(walk, a), 1);
    EXPECT_EQ(a, ids[1]);
    ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
    EXPECT_EQ(info.identifier, ids[2]);
    ASSERT_EQ(VexaEnum_NextW(walk, w), 1);
    // Narrows each 16-bit unit to a char, which keeps the text only for ASCII identifiers.
    EXPECT_EQ(std::string(w, w + std::char_traits<VexaChar16>::length(w)), ids[3]);
    ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
    EXPECT_EQ(info.identifier, ids[4]);
    EXPECT_EQ(VexaEnum_NextInfo(walk, &info), 0);
    // Both kinds of call must see the end that the other one reached.
    EXPECT_EQ(VexaEnum_NextA(walk, a), 0);
    VexaEnum_Delete(walk);
}

TEST_F(NextInfoTest, ARecordSmallerThanTheFirstVersionIsRefusedWithoutAStep)
{
    const std::vector<std::string> ids = PlainIdentifiers();
    ASSERT_FALSE(ids.empty());
    // Nothing, the size field alone, all before the identifier, one byte short of the path, and
    // 703, one byte short of the whole.
    const uint32_t sizes[] = {0, 4, 16, 191, VEXA_INTERFACE_INFO_SIZE_V1 - 1};
    // One walk serves all the sizes, so a step taken by any refused call would show in the
    // identifier read at the end.
    VexaEnum* walk = VexaEnum_New();
    for (uint32_t size : sizes) {
        SCOPED_TRACE(size);
        VexaInterfaceInfo info = Filled(0xA5);
        // Only the stated size is small; the memory behind it is a full record, so a stray write
        // lands inside it and the memcmp finds it.
        info.size = size;
        const VexaInterfaceInfo before = info;
        EXPECT_EQ(VexaEnum_NextInfo(walk, &info), 0);
        EXPECT_EQ(std::memcmp(&info, &before, sizeof before), 0);
    }
    // Nothing was consumed: the walk still starts at the first interface.
    char a[VEXA_ID_MAX_BYTES];
    ASSERT_EQ(VexaEnum_NextA(walk, a), 1);
    EXPECT_EQ(a, ids[0]);
    VexaEnum_Delete(walk);
}

TEST_F(NextInfoTest, ALargerRecordIsFilledUpToTheFieldsTheLibraryKnows)
{
    // A record of a later version: the library fills its own fields and
    // leaves the rest, and the size, as the caller set them.
    struct Later {
        VexaInterfaceInfo known;
        unsigned char more[64];
    };
    Later later;
    std::memset(&later, 0xA5, sizeof later);
    // 704 + 64 = 768, stored after the memset so that the fill does not replace it.
    later.known.size = sizeof later;
    VexaEnum* walk = VexaEnum_New();
    ASSERT_EQ(VexaEnum_NextInfo(walk, &later.known), 1);
    EXPECT_EQ(later.known.size, sizeof later);
    EXPECT_EQ(later.known.vendor_id, 0x1234);
    EXPECT_STREQ(later.known.device_path, "/dev/bus/usb/001/005");
    // These bytes start at offset 704, just past the last field the library knows.
    for (unsigned char b : later.more) ASSERT_EQ(b, 0xA5);
    VexaEnum_Delete(walk);
}

TEST_F(NextInfoTest, NullArgumentsAreRefusedWithoutAStep)
{
    const std::vector<std::string> ids = PlainIdentifiers();
    ASSERT_FALSE(ids.empty());
    VexaInterfaceInfo info = Filled(0);
    EXPECT_EQ(VexaEnum_NextInfo(nullptr, &info), 0);
    VexaEnum* walk = VexaEnum_New();
    EXPECT_EQ(VexaEnum_NextInfo(walk, nullptr), 0);
    // The refused null record must not have used up the first interface, so this call still
    // returns it.
    ASSERT_EQ(VexaEnum_NextInfo(walk, &info), 1);
    EXPECT_EQ(info.identifier, ids[0]);
    VexaEnum_Delete(walk);
}

}  // namespace
