/*
 * Checks the text form of slots in both directions: a key such as 7 or 10-20 is read into a range,
 * and a list of ranges is written out for the log. Reading is strict, so that a key has just one
 * spelling: no signs, spaces or leading zeros, and only ASCII digits.
 */
#include <gtest/gtest.h>

#include "console/slot_range.h"

namespace bridge {
namespace console {
namespace {

struct KeyCase {
    const char* text;
    bool ok;
    // Both ends are included, from 1 to 512. Rows that must be refused leave them at 0, unread.
    uint16_t first, last;
};

TEST(SlotKeyTest, TakesSlotsAndRangesWithinTheUniverseAndNothingElse)
{
    const KeyCase cases[] = {
        {"1", true, 1, 1},
        {"512", true, 512, 512},
        {"7", true, 7, 7},
        {"10-20", true, 10, 20},
        {"1-512", true, 1, 512},
        {"5-5", true, 5, 5},
        {"0", false, 0, 0},
        {"513", false, 0, 0},
        {"999", false, 0, 0},
        {"1000", false, 0, 0},
        {"5-3", false, 0, 0},
        {"1-", false, 0, 0},
        {"-1", false, 0, 0},
        {"-", false, 0, 0},
        {"", false, 0, 0},
        {"0-5", false, 0, 0},
        {"1-513", false, 0, 0},
        {"01", false, 0, 0},
        {"+1", false, 0, 0},
        {" 1", false, 0, 0},
        {"1 ", false, 0, 0},
        {"1 - 2", false, 0, 0},
        {"1-2-3", false, 0, 0},
        {"1--2", false, 0, 0},
        {"1.0", false, 0, 0},
        {"1e2", false, 0, 0},
        {"0x10", false, 0, 0},
        {"a", false, 0, 0},
        {"\xd9\xa1", false, 0, 0},      // ARABIC-INDIC DIGIT ONE
        {"\xef\xbc\x91", false, 0, 0},  // FULLWIDTH DIGIT ONE
        {"1\xd9\xa1", false, 0, 0},
        {"65537", false, 0, 0},       // wraps to 1 in 16 bits
        {"4294967297", false, 0, 0},  // wraps to 1 in 32 bits
    };
    for (const KeyCase& c : cases) {
        // No accepted row gives 99, so a range still at 99 after a refusal was not written to.
        SlotRange range{99, 99};
        EXPECT_EQ(ParseSlotKey(c.text, &range), c.ok) << '"' << c.text << '"';
        if (c.ok) {
            EXPECT_EQ(range.first, c.first) << c.text;
            EXPECT_EQ(range.last, c.last) << c.text;
        } else {
            EXPECT_EQ(range.first, 99) << "a refused key leaves the range: " << c.text;
        }
    }
}

TEST(SlotKeyTest, AKeyWithANulInsideIsRefused)
{
    SlotRange range;
    // The length is given because a view made from the bare literal would end at the NUL and hold
    // just 1, a good key.
    EXPECT_FALSE(ParseSlotKey(std::string_view("1\0", 2), &range));
}

TEST(SlotKeyTest, RangesAreWrittenForTheLogAsTheyWereGiven)
{
    EXPECT_EQ(SlotRangesText({}), "");
    EXPECT_EQ(SlotRangesText({{1, 1}, {10, 20}, {5, 5}}), "1, 10-20, 5");
}

}  // namespace
}  // namespace console
}  // namespace bridge
