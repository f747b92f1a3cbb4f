/*
 * Drives a text builder that starts in an inline array, moves to a heap block when the text
 * outgrows it, and records a failed append in a flag. The tests read its public fields as well as
 * its return values, so they fix where the text lives, not only what it says. Each test makes its
 * own builder, so no state passes between tests and their order does not matter.
 */
#include "util/lstringbuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

std::string Repeat(char c, uint32_t n) { return std::string(n, c); }

// The text stays inline while it and its terminator fit 64 bytes and moves to
// heap storage with the append that makes it 64 bytes or longer.
TEST(LStringBuilder, InlineAndHeapText)
{
    struct Case {
        const char* name;
        std::vector<uint32_t> appends;
        bool inlineAtEnd;
    };
    const Case cases[] = {
        {"nothing", {}, true},
        {"count 0 only", {0}, true},
        {"63 bytes stay inline", {63}, true},
        {"63 bytes in pieces", {10, 50, 3}, true},
        {"63 then 1 moves to heap", {63, 1}, false},
        {"64 at once", {64}, false},
        {"62 then 2", {62, 2}, false},
        {"63 then 0 stays inline", {63, 0}, true},
        {"heap then more", {63, 1, 100, 1000, 7}, false},
        {"large first", {500}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringBuilder builder;
        std::string expected;
        // Each piece gets the next letter, so {10, 50, 3} builds ten a, fifty b and three c. A
        // piece lost or written at the wrong offset then changes the text, which one repeated
        // letter could hide.
        char next = 'a';
        for (uint32_t n : c.appends) {
            const std::string piece = Repeat(next, n);
            next = next == 'z' ? 'a' : static_cast<char>(next + 1);
            expected += piece;
            EXPECT_EQ(std::string(builder.Append(piece.data(), n)), expected);
        }
        EXPECT_FALSE(builder.failed);
        EXPECT_EQ(builder.length, expected.size());
        const char* text = builder.Text();
        // Reading one byte more than the length takes in the terminator, so a missing one fails
        // here.
        EXPECT_EQ(std::string(text, expected.size() + 1), expected + '\0');
        // With nothing appended, the place Text() points to is left open, so inlineAtEnd is not
        // compared for those cases.
        if (!expected.empty()) {
            EXPECT_EQ(text == builder.inlineStorage, c.inlineAtEnd);
        }
    }
}

TEST(LStringBuilder, ResetKeepsHeapStorageAndClearReleasesIt)
{
    LStringBuilder builder;
    const std::string big = Repeat('x', 200);
    builder.Append(big.data(), 200);
    const void* heap = builder.heapStorage.data;
    ASSERT_NE(heap, nullptr);

    builder.Reset();
    EXPECT_EQ(builder.length, 0u);
    EXPECT_STREQ(builder.Text(), "");
    EXPECT_EQ(builder.heapStorage.data, heap);

    // Short text goes inline again; a long one reuses the kept block.
    EXPECT_STREQ(builder.Append("abc", 3), "abc");
    EXPECT_EQ(builder.Text(), builder.inlineStorage);
    const std::string longer = Repeat('y', 100);
    // 3 + 100 bytes are too many for the inline array but fit the block that already held 200, so
    // the pointer must stay the same.
    EXPECT_EQ(std::string(builder.Append(longer.data(), 100)), "abc" + longer);
    EXPECT_EQ(builder.heapStorage.data, heap);

    builder.Clear();
    EXPECT_EQ(builder.length, 0u);
    EXPECT_EQ(builder.heapStorage.data, nullptr);
    EXPECT_EQ(builder.heapStorage.size, 0u);
    EXPECT_STREQ(builder.Text(), "");
}

TEST(LStringBuilder, AppendThatCannotBeStoredIsDroppedAndMarked)
{
    LStringBuilder builder;
    builder.Append("abc", 3);
    // A size this large cannot be represented, so no storage is asked for and
    // the bytes are never read.
    EXPECT_STREQ(builder.Append("z", UINT32_MAX - 8), "abc");
    // Failure shows only in this flag: the call still returned the old text, and the length stays
    // 3. Reset takes the flag away again.
    EXPECT_TRUE(builder.failed);
    EXPECT_EQ(builder.length, 3u);
    builder.Reset();
    EXPECT_FALSE(builder.failed);
}

TEST(LStringBuilder, AppendZeroPadded)
{
    struct Case {
        const char* name;
        uint32_t value;
        // A minimum, not a limit: 12345 with width 4 keeps its five digits.
        uint32_t width;
        const char* expected;
    };
    const Case cases[] = {
        {"four digits", 42, 4, "0042"},
        {"eight digits", 1234, 8, "00001234"},
        {"already wide", 1234, 4, "1234"},
        {"wider than width", 12345, 4, "12345"},
        {"zero", 0, 4, "0000"},
        {"zero, no width", 0, 0, "0"},
        {"largest value", UINT32_MAX, 8, "4294967295"},
        {"largest eight-digit", 99999999, 8, "99999999"},
        {"padding longer than any number", 7, 20, "00000000000000000007"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringBuilder builder;
        // Text already in the builder shows that the padding goes after it and does not overwrite
        // it.
        builder.Append("#", 1);
        builder.AppendZeroPadded(c.value, c.width);
        EXPECT_EQ(std::string(builder.Text()), std::string("#") + c.expected);
    }
}

TEST(LStringBuilder, AppendText)
{
    LStringBuilder builder;
    builder.AppendText("usb#");
    // Null and empty text both add nothing, so the pieces around them join directly.
    builder.AppendText(nullptr);
    builder.AppendText("");
    EXPECT_STREQ(builder.AppendText("vid"), "usb#vid");
}

}  // namespace
