// Interface details: bounded UTF-8 copies cut at whole characters, the serial
// number's sources, and a walk that describes each interface in the order
// and with the identifiers of the plain enumeration.
#include "discovery/interface_info.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fake_interfaces.h"
#include "util/textconv.h"

namespace {

using common::FakeInterface;

// The capacity counts the terminator, so at most capacity - 1 bytes of text are kept. The result
// is true only when the whole text was copied; a cut text is still terminated and ends at a
// character boundary.
TEST(CopyUtf8Bounded, CopiesWholeCharactersThatFit)
{
    struct Case {
        const char* name;
        std::string text;
        uint32_t capacity;
        std::string expected;
        bool whole;
    };
    // Worked case: "ab" plus a three-byte character is 5 bytes. Capacity 5 leaves 4 for text,
    // which would take two of the character's three bytes, so the copy backs up to "ab" and
    // returns false.
    const Case cases[] = {
        {"empty", "", 1, "", true},
        {"fits exactly", "abc", 4, "abc", true},
        {"room to spare", "abc", 10, "abc", true},
        {"one byte short", "abcd", 4, "abc", false},
        {"only the terminator fits", "abc", 1, "", false},
        {"two-byte character whole", "a\xC3\xA9", 4, "a\xC3\xA9", true},
        {"two-byte character cut", "a\xC3\xA9", 3, "a", false},
        {"three-byte character cut after one byte", "ab\xE2\x82\xAC", 4, "ab", false},
        {"three-byte character cut after two bytes", "ab\xE2\x82\xAC", 5, "ab", false},
        {"four-byte character cut", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", 8, "\xF0\x9F\x98\x80", false},
        {"four-byte character whole", "\xF0\x9F\x98\x80", 5, "\xF0\x9F\x98\x80", true},
        {"cut right after a character", "\xC3\xA9\xC3\xA9x", 5, "\xC3\xA9\xC3\xA9", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Exactly capacity bytes plus guards, so a byte written past the
        // bound shows.
        std::vector<char> out(c.capacity + 2, '#');
        // The copy starts one byte into the buffer, leaving a guard on either side: a write before
        // the start or at index capacity would replace a '#'.
        const bool whole =
            CopyUtf8Bounded(c.text.data(), static_cast<uint32_t>(c.text.size()), out.data() + 1, c.capacity);
        EXPECT_EQ(whole, c.whole);
        // The buffer was filled with '#', so the zero that ends this string can only come from the
        // copy. A match therefore checks the terminator's position as well as the text.
        EXPECT_EQ(std::string(out.data() + 1), c.expected);
        EXPECT_EQ(out.front(), '#');
        EXPECT_EQ(out.back(), '#');
    }
}

// The interface's own serial wins whenever it has text before its first zero unit; otherwise the
// USB serial is used, and with neither the result is an empty string.
TEST(SerialNumberOf, PrefersTheInterfacesOwnSerial)
{
    struct Case {
        const char* name;
        // Kept apart from the text so that an absent serial (entry fields left at their defaults)
        // and a present but empty one (pointer set, length 0) are both covered.
        bool hasSerial;
        std::u16string serial;
        bool hasUsbSerial;
        std::u16string usbSerial;
        const char* expected;
    };
    // Two spellings matter here. The literal "12\0" "34" is split because \034 would be read as
    // one octal escape, and its length 5 is given because the constructor would otherwise stop at
    // the zero. The same reason makes the terminator-only serial a count and a character.
    const Case cases[] = {
        {"neither", false, u"", false, u"", ""},
        {"own serial only", true, u"7777", false, u"", "7777"},
        {"USB serial only", false, u"", true, u"A1B2C3", "A1B2C3"},
        {"both: the own one", true, u"7777", true, u"A1B2C3", "7777"},
        {"empty own serial: the USB one", true, u"", true, u"A1B2C3", "A1B2C3"},
        {"own serial of a terminator only: the USB one", true, std::u16string(1, u'\0'), true, u"X", "X"},
        {"text after a zero unit is not read", true,
         std::u16string(u"12\0"
                        u"34",
                        5),
         false, u"", "12"},
        {"both empty", true, u"", true, u"", ""},
        {"longer than any identifier", true, u"0123456789012345678901234567890123456789", false, u"",
         "0123456789012345678901234567890123456789"},
        {"non-ASCII", false, u"", true, u"S\u00E9rie", "S\xC3\xA9rie"},
        {"lone surrogate becomes U+FFFD", false, u"", true, std::u16string(1, char16_t(0xD800)), "\xEF\xBF\xBD"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::InterfaceEntry entry;
        if (c.hasSerial) {
            // The entry only points into the case's string, which outlives the call. Lengths are
            // in UTF-16 units, not bytes.
            entry.serial = c.serial.data();
            entry.serialLength = static_cast<uint32_t>(c.serial.size());
        }
        if (c.hasUsbSerial) {
            entry.usbSerial = c.usbSerial.data();
            entry.usbSerialLength = static_cast<uint32_t>(c.usbSerial.size());
        }
        EXPECT_STREQ(SerialNumberOf(entry).Data(), c.expected);
    }
}

// The two texts are treated differently when too long: a path is all or nothing, left empty with
// its flag set, while a serial keeps the prefix that fits and is flagged as cut.
TEST(DescribeEntry, BoundsTheTextsAndReportsWhatDidNotFit)
{
    struct Case {
        const char* name;
        std::u16string path;
        std::u16string serial;
        std::string expectedPath;
        bool pathTooLong;
        std::string expectedSerial;
        bool serialCut;
    };
    // The bounds apply to the UTF-8 bytes, not to the UTF-16 units: 511 bytes of path fit and 512
    // do not. The non-ASCII path below has just 256 units yet is refused.
    const std::u16string path511(511, u'p');
    const std::u16string path512(512, u'p');
    // 255 two-byte characters are 510 bytes; one more three-byte character
    // makes 513.
    const std::u16string path513 = std::u16string(255, u'\u00E9') + u"\u20AC";
    const std::u16string serial127(127, u's');
    const std::u16string serial128(128, u's');
    // 126 bytes of ASCII and a two-byte character: 128 bytes, one too many.
    const std::u16string serialCutInCharacter = std::u16string(126, u's') + u"\u00E9";
    // In the last case 127 bytes are available, but byte 127 would be the first half of the
    // two-byte character, so 126 bytes remain.
    const Case cases[] = {
        {"short", u"/dev/bus/usb/001/004", u"SN1", "/dev/bus/usb/001/004", false, "SN1", false},
        {"path of 511 bytes fits", path511, u"", std::string(511, 'p'), false, "", false},
        {"path of 512 bytes does not", path512, u"", "", true, "", false},
        {"non-ASCII path over the bound", path513, u"", "", true, "", false},
        {"serial of 127 bytes fits", u"p", serial127, "p", false, std::string(127, 's'), false},
        {"serial of 128 bytes is cut", u"p", serial128, "p", false, std::string(127, 's'), true},
        {"serial cut before a whole character", u"p", serialCutInCharacter, "p", false, std::string(126, 's'), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::InterfaceEntry entry;
        entry.devicePath = c.path.data();
        entry.devicePathLength = static_cast<uint32_t>(c.path.size());
        entry.serial = c.serial.data();
        entry.serialLength = static_cast<uint32_t>(c.serial.size());
        // A new record for each case, so a flag set by one case cannot show up in the next.
        InterfaceDetails details;
        DescribeEntry(entry, InterfaceClass::File, &details);
        EXPECT_EQ(details.driven, InterfaceClass::File);
        EXPECT_EQ(std::string(details.devicePath), c.expectedPath);
        EXPECT_EQ(details.devicePathTooLong, c.pathTooLong);
        EXPECT_EQ(std::string(details.serial), c.expectedSerial);
        EXPECT_EQ(details.serialCut, c.serialCut);
        // The entry carries no USB ids, so the record must not claim any.
        EXPECT_FALSE(details.hasUsbIds);
    }
}

// Two USB interfaces and one file interface, installed through a global pointer to the fixture's
// own system. Walks must be made and used between SetUp and TearDown.
class InterfaceInfoWalkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        common::currentFakeSystem = &system;
        FakeInterface usbIds = {u"/dev/bus/usb/001/005", u"USB\\VID_1234&PID_ABCD\\1-3", false, u""};
        usbIds.hasLocation = true;
        usbIds.location = u"/devices/vexa-usb/1-3";
        usbIds.hasUsbIds = true;
        usbIds.vendorId = 0x1234;
        usbIds.productId = 0xABCD;
        FakeInterface usbSerial = {u"/dev/bus/usb/001/007", u"USB\\VID_1234&PID_ABCD\\2468", true, u"2468"};
        usbSerial.hasUsbSerial = true;
        usbSerial.usbSerial = u"2468";
        usbSerial.hasUsbIds = true;
        // Extreme id values on purpose: presence is told by hasUsbIds, not by the numbers, so a
        // product id of 0 is still reported as present.
        usbSerial.vendorId = 0xFFFF;
        usbSerial.productId = 0;
        FakeInterface file = {u"/dev/vexafile-b", u"", true, u"7777"};
        system.classes[0].members = {usbIds, usbSerial};
        system.classes[1].members = {file};
    }
    // Runs before the fixture's members are destroyed, so the global pointer is not left aimed at
    // a dead system.
    void TearDown() override { common::currentFakeSystem = nullptr; }
    common::FakeSystem system;
};

// Steps two separate walks over the same system side by side, so each described record can be
// compared with the identifier the plain walk gives at that position.
TEST_F(InterfaceInfoWalkTest, DescribesEachInterfaceInTheOrderOfThePlainWalk)
{
    struct Expected {
        InterfaceClass driven;
        bool hasUsbIds;
        uint16_t vendorId;
        uint16_t productId;
        const char* serial;
        const char* path;
    };
    const Expected expected[] = {
        {InterfaceClass::Usb, true, 0x1234, 0xABCD, "", "/dev/bus/usb/001/005"},
        {InterfaceClass::Usb, true, 0xFFFF, 0, "2468", "/dev/bus/usb/001/007"},
        {InterfaceClass::File, false, 0, 0, "7777", "/dev/vexafile-b"},
    };
    CDeviceEnum plain(common::FakeSource());
    CDeviceEnum described(common::FakeSource());
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.path);
        char identifier[kIdentifierMaxUtf8Bytes];
        // Fatal on failure, as is the step below: if one walk missed a step, the later comparisons
        // would pair different interfaces.
        ASSERT_EQ(DeviceEnumNextA(&plain, identifier), 1);
        InterfaceDetails details;
        ASSERT_EQ(DeviceEnumNextInfo(&described, &details), 1);
        EXPECT_STREQ(details.identifier, identifier);
        EXPECT_EQ(details.driven, e.driven);
        EXPECT_EQ(details.hasUsbIds, e.hasUsbIds);
        EXPECT_EQ(details.vendorId, e.vendorId);
        EXPECT_EQ(details.productId, e.productId);
        EXPECT_STREQ(details.serial, e.serial);
        EXPECT_STREQ(details.devicePath, e.path);
        EXPECT_FALSE(details.serialCut);
        EXPECT_FALSE(details.devicePathTooLong);
    }
    // The first identifier is the checksum of the location, not of the node.
    CDeviceEnum again(common::FakeSource());
    InterfaceDetails first;
    ASSERT_EQ(DeviceEnumNextInfo(&again, &first), 1);
    // 21 is the byte length of the location text without its terminator.
    EXPECT_STREQ(first.identifier, CrcIdentifier("/devices/vexa-usb/1-3", 21).Data());

    // Both walks end together, and an ended walk leaves the record alone.
    char identifier[kIdentifierMaxUtf8Bytes];
    EXPECT_EQ(DeviceEnumNextA(&plain, identifier), 0);
    InterfaceDetails untouched;
    // A marker that matches no vendor id in the fixture, so finding it afterwards shows the field
    // was not written.
    untouched.vendorId = 0x5A5A;
    EXPECT_EQ(DeviceEnumNextInfo(&described, &untouched), 0);
    EXPECT_EQ(untouched.vendorId, 0x5A5A);
}

TEST_F(InterfaceInfoWalkTest, NullArgumentsAreRefusedWithoutAStep)
{
    CDeviceEnum walk(common::FakeSource());
    InterfaceDetails details;
    // A refused call returns 0, the same value as the end of a walk, so the result alone does not
    // tell the two apart.
    EXPECT_EQ(DeviceEnumNextInfo(nullptr, &details), 0);
    EXPECT_EQ(DeviceEnumNextInfo(&walk, nullptr), 0);
    // Had the call with the null record advanced the walk, this step would give the second
    // interface, ending in 007.
    ASSERT_EQ(DeviceEnumNextInfo(&walk, &details), 1);
    EXPECT_STREQ(details.devicePath, "/dev/bus/usb/001/005") << "the refused calls did not step";
}

}  // namespace
