/*
 * Checks text conversion at two levels: functions that fill a caller's LByteBuffer with exactly
 * the converted text, and the string types LWideString and LStringRef that add a terminator.
 * Lengths are counted in units of the encoding (UTF-16 units or bytes), while buffer sizes are in
 * bytes, and many expectations depend on keeping the two apart. Input with nothing to convert has
 * its own rules: a released buffer, a static empty wide text or the one shared empty string.
 */
#include "util/textconv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// Goes by the buffer's size, not by a terminator, so surplus or missing bytes show up in the
// comparison.
std::string Bytes(const LByteBuffer& buffer) { return std::string(static_cast<const char*>(buffer.data), buffer.size); }

// The size is in bytes and a UTF-16 unit takes two, hence the halving.
std::u16string Units(const LByteBuffer& buffer)
{
    return std::u16string(static_cast<const char16_t*>(buffer.data), buffer.size / 2);
}

TEST(LWideString, EmptyInputGivesStaticEmptyText)
{
    struct Case {
        const char* name;
        const char* utf8;
    };
    const Case cases[] = {{"null", nullptr}, {"empty", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LWideString wide(c.utf8);
        EXPECT_EQ(wide.length, 0u);
        // Callers may read the text without a null check, and the next line does so, so the test
        // must stop here if it is null.
        ASSERT_NE(wide.text, nullptr);
        EXPECT_EQ(wide.text[0], 0);
        EXPECT_EQ(wide.storage.size, 0u);
    }
}

TEST(LWideString, HoldsTerminatedUtf16)
{
    struct Case {
        const char* name;
        const char* utf8;
        std::u16string expected;
    };
    const Case cases[] = {
        {"ascii", "\\\\?\\usb#vid_1234", u"\\\\?\\usb#vid_1234"},
        {"accents and euro", "caf\xC3\xA9 \xE2\x82\xAC", u"caf\u00E9 \u20AC"},
        {"outside the BMP", "\xF0\x9F\x98\x80!", u"\U0001F600!"},
        {"ill-formed byte", "a\xFFz", u"a\uFFFDz"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LWideString wide(c.utf8);
        // Counts UTF-16 units, not characters: the emoji case has two characters but a length of
        // 3, because the emoji is a surrogate pair.
        EXPECT_EQ(wide.length, c.expected.size());
        EXPECT_EQ(std::u16string(wide.text, wide.length), c.expected);
        EXPECT_EQ(wide.text[wide.length], 0) << "terminated";
        EXPECT_EQ(static_cast<const void*>(wide.text), wide.storage.data);
        // Bytes for the units and the terminator: 3 units need 2 * (3 + 1) = 8.
        EXPECT_EQ(wide.storage.size, 2 * (wide.length + 1));
    }
}

TEST(LStringFromUtf16, CountWithOrWithoutTerminatorGivesSameString)
{
    const char16_t units[] = {u'1', u'2', u'3', 0};
    struct Case {
        const char* name;
        uint32_t count;
    };
    const Case cases[] = {{"count 3", 3}, {"count 4 includes the terminator", 4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringRef s = LStringFromUtf16(units, c.count);
        EXPECT_EQ(s.Length(), 3u);
        // Four bytes are compared, so the terminator after "123" is checked too.
        EXPECT_EQ(std::string(s.Data(), 4), std::string("123", 4));
    }
    // With no count given, the zero unit marks where the text ends.
    EXPECT_STREQ(LStringFromUtf16(units).Data(), "123");
}

TEST(LStringFromUtf16, ConvertsExactlyTheGivenUnits)
{
    struct Case {
        const char* name;
        std::u16string units;
        // In units, so it can end inside a pair. With count 2, x and the high half alone are
        // converted, and the half becomes U+FFFD, the bytes EF BF BD.
        uint32_t count;
        const char* expected;
    };
    const Case cases[] = {
        {"prefix only", u"abcdef", 2, "ab"},
        {"pair", u"x\U0001F600", 3, "x\xF0\x9F\x98\x80"},
        {"pair cut in half", u"x\U0001F600", 2, "x\xEF\xBF\xBD"},
        {"stops at embedded zero", std::u16string(u"ab\0cd", 5), 5, "ab"},
        {"leading zero gives empty", std::u16string(u"\0ab", 3), 3, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LStringRef s = LStringFromUtf16(c.units.data(), c.count);
        EXPECT_STREQ(s.Data(), c.expected);
        // Text after an embedded zero must not be counted either: "ab", zero, "cd" has length 2.
        EXPECT_EQ(s.Length(), std::strlen(c.expected));
    }
}

TEST(LStringFromUtf16, NothingToConvertGivesSharedEmptyString)
{
    LString* empty = LString::Empty();
    // Read before the table below is built, because each result in it holds a reference to the
    // shared string.
    const int32_t countBefore = empty->Count();
    struct Case {
        const char* name;
        LStringRef result;
    };
    const char16_t none[] = {0};
    Case cases[] = {
        {"null", LStringFromUtf16(nullptr)},     {"null with count", LStringFromUtf16(nullptr, 5)},
        {"empty text", LStringFromUtf16(none)},  {"count 0", LStringFromUtf16(u"abc", 0)},
        {"null ANSI", LStringFromAnsi(nullptr)}, {"empty ANSI", LStringFromAnsi("")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.result.Get(), empty);
    }
    // Six results are still alive here, so the count must have risen by exactly six. This holds
    // only while the table is in scope and nothing else takes or drops a reference.
    EXPECT_EQ(empty->Count(), countBefore + static_cast<int32_t>(sizeof(cases) / sizeof(cases[0])));
}

TEST(LStringFromAnsi, AsciiIsUnchanged)
{
    EXPECT_STREQ(LStringFromAnsi("1234").Data(), "1234");
    EXPECT_STREQ(LStringFromAnsi("Interface 0001 {x}").Data(), "Interface 0001 {x}");
}

// Whatever the system's character set, a byte above 0x7F yields some text and
// leaves the ASCII before it alone.
TEST(LStringFromAnsi, HighByteYieldsText)
{
    LStringRef s = LStringFromAnsi("12\xE9");
    ASSERT_GT(s.Length(), 2u);
    EXPECT_EQ(std::string(s.Data(), 2), "12");
}

TEST(TextConversion, NothingToConvertReleasesTheTarget)
{
    LByteBuffer target;
    // Starts from a filled buffer; an empty one would pass even if the call did nothing. The
    // buffer is filled again before each call for the same reason.
    ASSERT_TRUE(target.Resize(16, false));
    MultiByteToUtf16("abc", 0, os::CodePage::Utf8, target);
    EXPECT_EQ(target.size, 0u);
    EXPECT_EQ(target.data, nullptr);

    ASSERT_TRUE(target.Resize(16, false));
    Utf16ToUtf8(u"abc", 0, target);
    EXPECT_EQ(target.size, 0u);

    ASSERT_TRUE(target.Resize(16, false));
    AnsiToUtf8("abc", 0, target);
    EXPECT_EQ(target.size, 0u);
}

TEST(TextConversion, TargetHoldsExactlyTheProducedText)
{
    LByteBuffer target;
    // The 7 bytes are characters of 1, 2 and 4 bytes and give 1 + 1 + 2 = 4 units, the count
    // passed on the way back.
    MultiByteToUtf16("a\xC3\xA9\xF0\x9F\x98\x80", 7, os::CodePage::Utf8, target);
    EXPECT_EQ(Units(target), u"a\u00E9\U0001F600");

    Utf16ToUtf8(u"a\u00E9\U0001F600", 4, target);
    EXPECT_EQ(Bytes(target), "a\xC3\xA9\xF0\x9F\x98\x80");

    AnsiToUtf8("id 42", 5, target);
    EXPECT_EQ(Bytes(target), "id 42");

    // A reused target shrinks to the new text.
    Utf16ToUtf8(u"z", 1, target);
    EXPECT_EQ(Bytes(target), "z");
}

// A long text survives UTF-8 -> UTF-16 -> UTF-8, with every length of
// character represented.
TEST(TextConversion, LongTextRoundTrips)
{
    std::string text;
    for (int i = 0; i < 4000; ++i) {
        // Four pieces of 1, 2, 3 and 4 bytes, 1000 times each, make 10000 bytes.
        static const char* const kPieces[] = {"a", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80"};
        text += kPieces[i % 4];
    }
    LWideString wide(text.c_str());
    // Each of the 4000 characters takes one unit, and the 1000 four-byte ones take a second as
    // half of a pair.
    EXPECT_EQ(wide.length, 4000u + 1000u);
    LStringRef back = LStringFromUtf16(wide.text, wide.length);
    EXPECT_EQ(std::string(back.Data(), back.Length()), text);
}

}  // namespace
