// Reading USB vendor and product ids and serial numbers out of the system's
// device paths and instance IDs, as tables of texts.
#include "os/usb_instance_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Each row runs through the same call, and the checks after the table cover a null text and a
// length shorter than the text.
TEST(FindUsbIds, ReadsTheFirstVidPidPair)
{
    struct Case {
        const char* name;
        std::u16string text;
        // Kept apart from the ids because zero is a valid id: the composite function row expects
        // product 0x0000 and still counts as found.
        bool found;
        uint16_t vendorId;
        uint16_t productId;
    };
    // An id is exactly four hexadecimal digits in either case, so both VID_123 and VID_12345 are
    // refused. A broken pair does not end the search: after VID_12&PID_34 the row still expects
    // 0x1111 and 0x2222.
    const Case cases[] = {
        {"instance ID", u"USB\\VID_1234&PID_ABCD\\2468", true, 0x1234, 0xABCD},
        {"device path, lower case", u"\\\\?\\usb#vid_04d8&pid_fa63#5&2a3b&0&4#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}",
         true, 0x04D8, 0xFA63},
        {"more after the product id", u"USB\\VID_1234&PID_5678&E2E_IDS\\4711", true, 0x1234, 0x5678},
        {"composite function", u"USB\\VID_FFFF&PID_0000&MI_00\\7&2A3B&0&0000", true, 0xFFFF, 0x0000},
        {"mixed case", u"usb\\Vid_aBcD&pId_0001", true, 0xABCD, 0x0001},
        {"at the very end", u"VID_0001&PID_0002", true, 0x0001, 0x0002},
        {"first broken pair skipped", u"VID_12&PID_34 VID_1111&PID_2222", true, 0x1111, 0x2222},
        {"none", u"ROOT\\VEXAFILE\\0000", false, 0, 0},
        {"empty", u"", false, 0, 0},
        {"three digits", u"VID_123&PID_4567", false, 0, 0},
        {"five digits", u"VID_12345&PID_4567", false, 0, 0},
        {"product of five digits", u"VID_1234&PID_45678", false, 0, 0},
        {"product cut short", u"VID_1234&PID_456", false, 0, 0},
        {"not hexadecimal", u"VID_12G4&PID_4567", false, 0, 0},
        {"no ampersand", u"VID_1234PID_4567", false, 0, 0},
        {"vendor only", u"USB\\VID_1234\\1", false, 0, 0},
        {"ends inside the marker", u"USB\\VID_", false, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A start value that no row expects as an id, so that a write on failure shows up below.
        uint16_t vendor = 0x5A5A;
        uint16_t product = 0x5A5A;
        EXPECT_EQ(os::FindUsbIds(c.text.data(), static_cast<uint32_t>(c.text.size()), &vendor, &product), c.found);
        // When nothing is found, both outputs must keep what the caller put there.
        EXPECT_EQ(vendor, c.found ? c.vendorId : 0x5A5A);
        EXPECT_EQ(product, c.found ? c.productId : 0x5A5A);
    }
    uint16_t vendor = 0;
    uint16_t product = 0;
    EXPECT_FALSE(os::FindUsbIds(nullptr, 0, &vendor, &product));
    const std::u16string cut = u"VID_1234&PID_5678";
    // The text has 17 units; a length of 16 leaves PID_567, one digit short, although the missing
    // 8 still follows in memory.
    EXPECT_FALSE(os::FindUsbIds(cut.data(), 16, &vendor, &product)) << "the length bounds the text";
}

TEST(UsbInstanceSerial, IsTheLastOfThreeComponentsWithoutAnAmpersand)
{
    struct Case {
        const char* name;
        std::u16string id;
        const char16_t* serial;  // null: none
    };
    // In the zero unit row the explicit length of 25 keeps the text from ending at the zero; cut
    // there it would end in a plain A and pass as a serial. An &MI_ part in the second component
    // rules out even a last component without an ampersand, while &E2E_IDS does not.
    const Case cases[] = {
        {"serial", u"USB\\VID_1234&PID_ABCD\\A1B2C3", u"A1B2C3"},
        {"four digits", u"USB\\VID_1234&PID_5678&E2E_IDS\\4711", u"4711"},
        {"lower-case enumerator", u"usb\\vid_1234&pid_abcd\\SN-1", u"SN-1"},
        {"made-up instance", u"USB\\VID_1234&PID_ABCD\\5&2A3B&0&4", nullptr},
        {"composite function", u"USB\\VID_1234&PID_ABCD&MI_00\\7&2A3B&0&0000", nullptr},
        {"composite function, serial-like last", u"USB\\VID_1234&PID_ABCD&MI_01\\ABC", nullptr},
        {"other enumerator", u"ROOT\\VEXAFILE\\0000", nullptr},
        {"longer enumerator", u"USBSTOR\\DISK\\0001", nullptr},
        {"empty last component", u"USB\\VID_1234&PID_ABCD\\", nullptr},
        {"two components", u"USB\\VID_1234&PID_ABCD", nullptr},
        {"four components", u"USB\\VID_1234&PID_ABCD\\A\\B", nullptr},
        {"zero unit inside", std::u16string(u"USB\\VID_1234&PID_ABCD\\A\0B", 25), nullptr},
        {"empty", u"", nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        uint32_t start = 0;
        uint32_t count = 0;
        const bool found = os::UsbInstanceSerial(c.id.data(), static_cast<uint32_t>(c.id.size()), &start, &count);
        EXPECT_EQ(found, c.serial != nullptr);
        // EXPECT_EQ lets the test go on after a mismatch, so the null check keeps a wrongly found
        // serial from building a string from null.
        if (found && c.serial != nullptr) {
            // The result is a position and length within the ID, counted in UTF-16 units: for the
            // first row start 22 and count 6 give A1B2C3.
            EXPECT_EQ(c.id.substr(start, count), std::u16string(c.serial));
        }
    }
    uint32_t start = 0;
    uint32_t count = 0;
    EXPECT_FALSE(os::UsbInstanceSerial(nullptr, 0, &start, &count));
}

}  // namespace
