// The device-path checksum: published CRC-16/XMODEM vectors and the table.
#include "discovery/crc16.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Crc16, KnownVectors)
{
    struct Case {
        const char* name;
        std::string bytes;
        uint16_t expected;
    };
    const Case cases[] = {
        {"empty", "", 0x0000},
        {"check string", "123456789", 0x31C3},
        {"abc", "abc", 0x9DD6},
        {"one letter", "A", 0x58E5},
        {"the largest value", "ajq8", 0xFFFF},
        {"a small value", "i5x", 0x0005},
        {"single zero byte", std::string(1, '\0'), 0x0000},
        {"single 0xFF byte", std::string(1, '\xFF'), 0x1EF0},
        {"UTF-8 of e acute", "\xC3\xA9", 26564},
        {"first-class device path", "\\\\?\\usb#vid_0000&pid_0000#2468#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}", 4956},
        {"composite device path",
         "\\\\?\\usb#vid_0000&pid_0000&mi_00#7&2a3b&0&0000#{c7c60c86-7f33-443b-9908-2e0cc526c6f5}", 21576},
        {"second-class device path", "\\\\?\\root#vexafile#0000#{b2c19fe0-85e0-11d5-923e-9bcb7afa785c}", 59966},
        {"path with a non-ASCII character", "\\\\?\\caf\xC3\xA9#1", 36509},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Crc16(c.bytes.data(), c.bytes.size()), c.expected);
    }
}

// Every table entry is the bitwise checksum of its byte, computed here the
// slow way, one bit at a time.
TEST(Crc16, TableMatchesBitwiseDefinition)
{
    for (uint32_t i = 0; i < 256; ++i) {
        SCOPED_TRACE(i);
        uint32_t value = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            value = (value & 0x8000u) != 0 ? ((value << 1) ^ 0x1021u) & 0xFFFFu : (value << 1) & 0xFFFFu;
        }
        EXPECT_EQ(Crc16TableEntry(static_cast<uint8_t>(i)), value);
        const uint8_t byte = static_cast<uint8_t>(i);
        EXPECT_EQ(Crc16(&byte, 1), value);
    }
}

// The checksum reads exactly the bytes it is given: a byte past the count
// changes nothing, and the same prefix gives the same value.
TEST(Crc16, ReadsOnlyTheGivenCount)
{
    const char text[] = "123456789XYZ";
    EXPECT_EQ(Crc16(text, 9), 0x31C3);
    EXPECT_EQ(Crc16(text, 0), 0);
    EXPECT_NE(Crc16(text, 10), 0x31C3);
}

}  // namespace
