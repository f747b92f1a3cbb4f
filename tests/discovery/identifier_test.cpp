// Identifier rules as tables of what the system reports and what it yields.
#include "discovery/identifier.h"

#include <gtest/gtest.h>

#include <string>

#include "util/textconv.h"

namespace {

// The checksums of these two paths are 4956 and 59966, and the constants beside them hold those
// values padded to eight digits. A changed path needs a new constant.
const char16_t kFirstPath[] = u"\\\\?\\usb#vid_0000&pid_0000#2468#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}";
const char kFirstPathCrc[] = "00004956";
const char16_t kSecondPath[] = u"\\\\?\\root#vexafile#0000#{b2c19fe0-85e0-11d5-923e-9bcb7afa785c}";
const char kSecondPathCrc[] = "00059966";


// An entry pointing at the given texts (serial null: the interface reports none).
os::InterfaceEntry EntryOf(const std::u16string& path, const std::u16string& instanceId, const std::u16string* serial)
{
    os::InterfaceEntry entry;
    entry.devicePath = path.data();
    entry.devicePathLength = static_cast<uint32_t>(path.size());
    entry.instanceId = instanceId.data();
    entry.instanceIdLength = static_cast<uint32_t>(instanceId.size());
    if (serial != nullptr) {
        entry.serial = serial->data();
        entry.serialLength = static_cast<uint32_t>(serial->size());
    }
    return entry;
}

// Backslash and colon both separate, and a slash does not. In A\:\\5678 the last separator is the
// backslash before the 5, so the result is 5678. Text that ends in a separator gives an empty
// component rather than the one before it, and text without a separator is returned whole.
TEST(LastPathComponent, TakesTheTextAfterTheLastSeparator)
{
    struct Case {
        const char* name;
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"instance ID", "USB\\VID_0000&PID_0000\\2468", "2468"},
        {"composite instance ID", "USB\\VID_0000&PID_0000&MI_00\\7&2A3B&0&0000", "7&2A3B&0&0000"},
        {"no separator", "2468", "2468"},
        {"empty", "", ""},
        {"ends in a backslash", "USB\\VID_0000\\", ""},
        {"ends in a run of separators", "USB\\1234\\:\\", ""},
        {"colon separates", "ROOT:1234", "1234"},
        {"run of mixed separators", "A\\:\\\\5678", "5678"},
        {"only separators", "\\\\", ""},
        {"leading separator", "\\9999", "9999"},
        {"slash is no separator", "USB/1234", "USB/1234"},
        {"multi-byte characters before", "caf\xC3\xA9\\1234", "1234"},
        {"multi-byte component", "USB\\\xE2\x82\xAC\xF0\x9F\x98\x80", "\xE2\x82\xAC\xF0\x9F\x98\x80"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const char* result = LastPathComponent(c.text);
        EXPECT_STREQ(result, c.expected);
        // A pointer into the same text, never a copy.
        EXPECT_GE(result, c.text);
        // Equality with the end is allowed: an empty component points at the text's own
        // terminator.
        EXPECT_LE(result, c.text + std::char_traits<char>::length(c.text));
    }
}

// Having four characters is not enough: 0999 is below 1000, and +123, -123 and " 123" would pass a
// number parser that accepts signs or blanks. In the entry ending in \xC3 the last byte lies
// outside ASCII and is negative where char is signed, so the digit test must cope with such
// values.
TEST(IsInstanceNumber, AdmitsFourDigitsFrom1000To9999)
{
    struct Case {
        const char* component;
        bool expected;
    };
    const Case cases[] = {
        {"1000", true},   {"9999", true},  {"2468", true},     {"0999", false},          {"0000", false},
        {"10000", false}, {"999", false},  {"12a4", false},    {"+123", false},          {" 123", false},
        {"-123", false},  {"0x1F", false}, {"0777", false},    {"1e3", false},           {"", false},
        {"abcd", false},  {"12 4", false}, {"123\xC3", false}, {"7&2A3B&0&0000", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.component);
        EXPECT_EQ(IsInstanceNumber(c.component), c.expected);
    }
}

// The limit of 15 counts UTF-16 units before the first zero, not characters and not the value's
// full length. SN1, a zero and 40 more digits make 44 units, yet SN1 is accepted; fourteen letters
// and one surrogate pair make 16 units and are refused.
TEST(ReadDeviceSerialNumber, TakesTheTextUpToTheFirstZeroOfAtMost15Units)
{
    struct Case {
        const char* name;
        bool present;
        std::u16string value;  // the value's data as UTF-16 units
        bool expected;
        const char* text;  // UTF-8, when expected
    };
    // Values with a zero inside are built with an explicit count, since the constructor without
    // one would stop at that zero. Where digits follow the zero the literal is split in two:
    // written together, \034 would be read as a single octal escape instead of a zero, a 3 and a
    // 4.
    const Case cases[] = {
        {"no value", false, u"", false, ""},
        {"empty value", true, u"", true, ""},
        {"only a terminator", true, std::u16string(1, u'\0'), true, ""},
        {"1234", true, u"1234", true, "1234"},
        {"with terminator", true, std::u16string(u"1234\0", 5), true, "1234"},
        {"text after the first zero is not read", true,
         std::u16string(u"12\0"
                        u"34",
                        5),
         true, "12"},
        {"one unit", true, u"7", true, "7"},
        {"15 units", true, u"ABCDEFGHIJKLMNO", true, "ABCDEFGHIJKLMNO"},
        {"16 units", true, u"ABCDEFGHIJKLMNOP", false, ""},
        {"40 units", true, u"0123456789012345678901234567890123456789", false, ""},
        {"long value with an early terminator", true,
         std::u16string(u"SN1\0"
                        u"0123456789012345678901234567890123456789",
                        44),
         true, "SN1"},
        {"non-ASCII", true, u"caf\u00E9-\u20AC", true, "caf\xC3\xA9-\xE2\x82\xAC"},
        {"surrogate pair counts two units", true, u"\U0001F600", true, "\xF0\x9F\x98\x80"},
        {"14 units and a pair is 16 units", true, u"ABCDEFGHIJKLMN\U0001F600", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::InterfaceEntry entry;
        // An empty value still gets a non-null data pointer with length 0, which keeps it apart
        // from no value at all: the first is read successfully as an empty text, the second is a
        // failure.
        if (c.present) {
            entry.serial = c.value.data();
            entry.serialLength = static_cast<uint32_t>(c.value.size());
        }
        LStringRef serial;
        EXPECT_EQ(ReadDeviceSerialNumber(entry, serial), c.expected);
        // The text is compared on success alone, so the test sets no rule for what a failed read
        // leaves in `serial`.
        if (c.expected) {
            EXPECT_STREQ(serial.Data(), c.text);
        }
    }
}

// The 16-bit checksum is written in decimal: abc gives 0x9DD6, which is 40406 and becomes
// 00040406. The largest value, 65535, has five digits, so eight positions hold any checksum and
// begin with at least three zeros.
TEST(CrcIdentifier, IsEightZeroPaddedDigits)
{
    struct Case {
        const char* path;
        const char* expected;
    };
    const Case cases[] = {
        {"", "00000000"},     {"abc", "00040406"}, {"123456789", "00012739"},
        {"ajq8", "00065535"}, {"i5x", "00000005"}, {"\\\\?\\caf\xC3\xA9#1", "00036509"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const LStringRef id = CrcIdentifier(c.path, static_cast<uint32_t>(std::char_traits<char>::length(c.path)));
        EXPECT_STREQ(id.Data(), c.expected);
        EXPECT_EQ(id.Length(), 8u);
    }
}

// List 0 looks at the instance ID's last component and list 1 at the serial; when that rule yields
// nothing, the path's checksum is used. Instance 12a4 in list 0 therefore ends at 00004956 even
// though a serial 1234 is present. The four-digit rule does not apply to serials, so a serial of 7
// is returned as it is.
TEST(IdentifierOf, FollowsTheRulesInOrder)
{
    struct Case {
        const char* name;
        uint32_t list;
        std::u16string instanceId;
        bool hasSerial;
        std::u16string serial;
        std::u16string path;
        const char* expected;
    };
    const std::u16string first = kFirstPath;
    const std::u16string second = kSecondPath;
    // An empty serial reads successfully but still leads to the checksum, because an empty text is
    // not used as an identifier. For the path abc, zero, def, the checksum stops at the zero and
    // covers abc alone, which gives 00040406 although the entry's length is 7.
    const Case cases[] = {
        // First class: the instance ID's last component.
        {"instance 2468", 0, u"USB\\VID_0000&PID_0000\\2468", false, u"", first, "2468"},
        {"instance 1000", 0, u"USB\\VID_0000&PID_0000\\1000", false, u"", first, "1000"},
        {"instance 9999", 0, u"USB\\VID_0000&PID_0000\\9999", false, u"", first, "9999"},
        {"instance 0999", 0, u"USB\\VID_0000&PID_0000\\0999", false, u"", first, kFirstPathCrc},
        {"instance 10000", 0, u"USB\\VID_0000&PID_0000\\10000", false, u"", first, kFirstPathCrc},
        {"instance 12a4", 0, u"USB\\VID_0000&PID_0000\\12a4", false, u"", first, kFirstPathCrc},
        {"instance +123", 0, u"USB\\VID_0000&PID_0000\\+123", false, u"", first, kFirstPathCrc},
        {"instance non-digits", 0, u"USB\\VID_0000&PID_0000&MI_00\\7&2A3B&0&0000", false, u"", first, kFirstPathCrc},
        {"instance ending in a backslash", 0, u"USB\\VID_0000&PID_0000\\", false, u"", first, kFirstPathCrc},
        {"no instance ID", 0, u"", false, u"", first, kFirstPathCrc},
        {"bare number as instance ID", 0, u"4321", false, u"", first, "4321"},
        // The serial belongs to the second class only.
        {"first class ignores a serial", 0, u"USB\\X\\12a4", true, u"1234", first, kFirstPathCrc},
        // Second class: the serial number.
        {"serial 1234, not padded", 1, u"", true, u"1234", second, "1234"},
        {"serial of one unit", 1, u"", true, u"7", second, "7"},
        {"serial of 15 units", 1, u"", true, u"ABCDEFGHIJKLMNO", second, "ABCDEFGHIJKLMNO"},
        {"serial of 16 units", 1, u"", true, u"ABCDEFGHIJKLMNOP", second, kSecondPathCrc},
        {"serial of 40 units", 1, u"", true, u"0123456789012345678901234567890123456789", second, kSecondPathCrc},
        {"non-ASCII serial", 1, u"", true, u"S\u00E9rie-\u20AC", second, "S\xC3\xA9rie-\xE2\x82\xAC"},
        {"empty serial", 1, u"", true, u"", second, kSecondPathCrc},
        {"serial of only a terminator", 1, u"", true, std::u16string(1, u'\0'), second, kSecondPathCrc},
        {"no serial", 1, u"", false, u"", second, kSecondPathCrc},
        {"second class ignores the instance ID", 1, u"ROOT\\VEXAFILE\\2468", false, u"", second, kSecondPathCrc},
        // The checksum of the path as the system gave it.
        {"empty path", 1, u"", false, u"", u"", "00000000"},
        {"path abc", 0, u"", false, u"", u"abc", "00040406"},
        {"path with a terminator inside", 0, u"", false, u"", std::u16string(u"abc\0def", 7), "00040406"},
        {"largest checksum", 1, u"", false, u"", u"ajq8", "00065535"},
        {"non-ASCII path, checksum of its UTF-8", 1, u"", false, u"", u"\\\\?\\caf\u00E9#1", "00036509"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The entry points into `c`, an element of the table that lives through the loop body, so
        // its pointers stay valid for the call below.
        os::InterfaceEntry entry = EntryOf(c.path, c.instanceId, c.hasSerial ? &c.serial : nullptr);
        const LStringRef id = IdentifierOf(c.list, entry);
        EXPECT_STREQ(id.Data(), c.expected);
    }
}

// Where the system reports a location (on Linux the USB device's sysfs path),
// the checksum covers it instead of the device path, which changes with
// every plug-in; the rules before the checksum are unchanged.
TEST(IdentifierOf, TheChecksumCoversTheLocationWhereThereIsOne)
{
    struct Case {
        const char* name;
        uint32_t list;
        std::u16string instanceId;
        bool hasSerial;
        std::u16string serial;
        std::u16string path;
        bool hasLocation;
        std::u16string location;
        const char* checksummed;  // the text whose checksum is expected; null: the rule's own result
        const char* expected;
    };
    // A row sets either `checksummed` or `expected` and leaves the other null, and the loop below
    // picks its comparison by which one is set.
    const Case cases[] = {
        {"USB device, no serial", 0, u"USB\\VID_1234&PID_ABCD\\1-1.4", false, u"", u"/dev/bus/usb/001/005", true,
         u"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4", "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4",
         nullptr},
        {"same port, another device number", 0, u"USB\\VID_1234&PID_ABCD\\1-1.4", false, u"", u"/dev/bus/usb/001/077",
         true, u"/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4", "/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.4",
         nullptr},
        {"serial that is no instance number", 0, u"USB\\VID_1234&PID_ABCD\\A1B2C3", false, u"", u"/dev/bus/usb/001/003",
         true, u"/devices/vexa-usb/1-2", "/devices/vexa-usb/1-2", nullptr},
        {"instance number still wins", 0, u"USB\\VID_1234&PID_ABCD\\2468", false, u"", u"/dev/bus/usb/001/007", true,
         u"/devices/vexa-usb/1-1", nullptr, "2468"},
        {"second class serial still wins", 1, u"", true, u"7777", u"/dev/vexafile-b", true, u"/devices/virtual/x",
         nullptr, "7777"},
        {"second class without serial", 1, u"", false, u"", u"/dev/vexafile-a", true, u"/devices/virtual/x",
         "/devices/virtual/x", nullptr},
        {"empty location: the device path", 0, u"", false, u"", u"/dev/bus/usb/001/005", true, u"",
         "/dev/bus/usb/001/005", nullptr},
        {"no location: the device path", 0, u"", false, u"", u"/dev/bus/usb/001/005", false, u"",
         "/dev/bus/usb/001/005", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        os::InterfaceEntry entry = EntryOf(c.path, c.instanceId, c.hasSerial ? &c.serial : nullptr);
        // The case with an empty location stores a non-null pointer with length 0. The device path
        // must be used there just as when no location is set, so the pointer being non-null cannot
        // decide the matter.
        if (c.hasLocation) {
            entry.location = c.location.data();
            entry.locationLength = static_cast<uint32_t>(c.location.size());
        }
        const LStringRef id = IdentifierOf(c.list, entry);
        if (c.checksummed != nullptr) {
            const uint32_t n = static_cast<uint32_t>(std::char_traits<char>::length(c.checksummed));
            // Comparing with CrcIdentifier tests which text was chosen; the digits themselves are
            // pinned by the CrcIdentifier test above.
            EXPECT_STREQ(id.Data(), CrcIdentifier(c.checksummed, n).Data());
            const LStringRef path = LStringFromUtf16(c.path.data(), static_cast<uint32_t>(c.path.size()));
            // Where the location replaced the path, the identifier must also differ from the
            // path's own checksum. The two rows that expect the path's checksum skip this, as it
            // would contradict them. With 16-bit checksums two different texts can share a value,
            // so a new row could fail here by coincidence and would then need another path.
            if (std::string(c.checksummed) != path.Data()) {
                EXPECT_STRNE(id.Data(), CrcIdentifier(path.Data(), path.Length()).Data()) << "the device path's";
            }
        } else {
            EXPECT_STREQ(id.Data(), c.expected);
        }
    }
}

}  // namespace
