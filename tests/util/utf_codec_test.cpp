// UTF-8 <-> UTF-16 vectors, checked against both the system's converter (the
// os layer: the exact codec on Linux, the platform converter on Windows) and
// the exact codec itself, so that on Windows the codec is proven to match.
#include "util/utf_codec.h"

#include "os/os_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using os::ConvertResult;

struct Outcome {
    ConvertResult result;
    std::u16string units;
};

// One signature for both converters, so the same cases run against each. The arguments are the
// input, its length in bytes, the output, its capacity in UTF-16 units and the number of units
// produced.
struct Decoder {
    const char* name;
    ConvertResult (*convert)(const char*, uint32_t, char16_t*, uint32_t, uint32_t*);
};

// The reverse direction: here the input length is in UTF-16 units, and the capacity and produced
// count are in bytes.
struct Encoder {
    const char* name;
    ConvertResult (*convert)(const char16_t*, uint32_t, char*, uint32_t, uint32_t*);
};

// Fixes the code page to UTF-8 so that the general system call fits the Decoder signature. The
// system's encoder already has the right one and needs no wrapper.
ConvertResult SystemDecode(const char* in, uint32_t n, char16_t* out, uint32_t cap, uint32_t* produced)
{
    return os::MultiByteToUtf16(os::CodePage::Utf8, in, n, out, cap, produced);
}

// The order matters: tests that run the codec alone pick it as element 1 of this table and of the
// next one.
const Decoder kDecoders[] = {{"system", SystemDecode}, {"codec", DecodeUtf8ToUtf16}};
const Encoder kEncoders[] = {{"system", os::Utf16ToUtf8}, {"codec", EncodeUtf16ToUtf8}};

// Runs one conversion into a buffer of exactly the given capacity and checks that the converter
// kept to it. On any result but Ok it returns an empty string and skips those checks, so callers
// have to look at the result too.
std::u16string Decode(const Decoder& decoder, const std::string& in, uint32_t capacity, ConvertResult* result)
{
    // One unit more than the converter is told about, all filled with a marker. If the last one
    // has changed, the converter wrote past its capacity.
    std::vector<char16_t> out(capacity + 1, u'\x5555');
    // Larger than any capacity used here, so a converter that reports Ok without setting the count
    // fails the check below.
    uint32_t produced = 12345;
    *result = decoder.convert(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity, &produced);
    if (*result != ConvertResult::Ok) return std::u16string();
    EXPECT_LE(produced, capacity);
    EXPECT_EQ(out[capacity], u'\x5555') << "wrote past the capacity";
    return std::u16string(out.data(), produced);
}

// The same procedure for the other direction, with the capacity and the marker in bytes.
std::string Encode(const Encoder& encoder, const std::u16string& in, uint32_t capacity, ConvertResult* result)
{
    std::vector<char> out(capacity + 1, '\x55');
    uint32_t produced = 12345;
    *result = encoder.convert(in.data(), static_cast<uint32_t>(in.size()), out.data(), capacity, &produced);
    if (*result != ConvertResult::Ok) return std::string();
    EXPECT_LE(produced, capacity);
    EXPECT_EQ(out[capacity], '\x55') << "wrote past the capacity";
    return std::string(out.data(), produced);
}

constexpr char16_t R = 0xFFFD;

// Ill-formed input follows the system converter: one U+FFFD per byte that
// cannot start a character, and per lead byte with the continuation bytes
// that were taken before the sequence turned out bad.
TEST(Utf8ToUtf16, Vectors)
{
    struct Case {
        const char* name;
        // A string with its own length rather than a C string, so that the embedded zero case
        // keeps all three of its bytes.
        std::string utf8;
        std::u16string utf16;
    };
    // The number of marks follows from the rule above. E0 80 80 gives two: E0 takes the first 80,
    // which makes the sequence bad, and the second 80 is stray. F0 80 80 80 gives three in the
    // same way. F5 cannot start a character, so F5 80 80 80 gives four. Some literals are split
    // before a letter because a hex escape takes in every hex digit after it: "\xC2A" would be one
    // escape, not a byte and an A.
    const Case cases[] = {
        {"ascii", "Az~", u"Az~"},
        {"embedded zero", std::string("A\0B", 3), std::u16string(u"A\0B", 3)},
        {"two-byte", "\xC2\xA9", u"\u00A9"},
        {"largest two-byte", "\xDF\xBF", u"\u07FF"},
        {"smallest three-byte", "\xE0\xA0\x80", u"\u0800"},
        {"three-byte", "\xE2\x82\xAC", u"\u20AC"},
        {"last before surrogates", "\xED\x9F\xBF", u"\uD7FF"},
        {"first after surrogates", "\xEE\x80\x80", u"\uE000"},
        {"byte order mark is kept", "\xEF\xBB\xBF", u"\uFEFF"},
        {"noncharacter U+FFFF", "\xEF\xBF\xBF", u"\uFFFF"},
        {"four-byte to surrogate pair", "\xF0\x9F\x98\x80", u"\U0001F600"},
        {"smallest four-byte", "\xF0\x90\x80\x80", u"\U00010000"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"mixed", "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z", u"a\u00E9\u20AC\U0001F600z"},
        {"stray continuation", "\x80", {R}},
        {"two stray continuations", "\xBF\x80", {R, R}},
        {"stray continuation between text", "a\x80z", {u'a', R, u'z'}},
        {"C0 overlong", "\xC0\x80", {R, R}},
        {"C1 overlong", "\xC1\xBF", {R, R}},
        {"three-byte overlong", "\xE0\x80\x80", {R, R}},
        {"three-byte overlong, largest", "\xE0\x9F\xBF", {R, R}},
        {"four-byte overlong", "\xF0\x80\x80\x80", {R, R, R}},
        {"four-byte overlong, largest", "\xF0\x8F\xBF\xBF", {R, R, R}},
        {"encoded high surrogate", "\xED\xA0\x80", {R, R}},
        {"encoded low surrogate", "\xED\xBF\xBF", {R, R}},
        {"encoded surrogate pair", "\xED\xA0\x80\xED\xB0\x80", {R, R, R, R}},
        {"above U+10FFFF", "\xF4\x90\x80\x80", {R, R, R}},
        {"lead F5", "\xF5\x80\x80\x80", {R, R, R, R}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {R, R, R, R, R}},
        {"FE and FF", "\xFE\xFF", {R, R}},
        {"two-byte lead then ascii",
         "\xC2"
         "A",
         {R, u'A'}},
        {"three-byte cut then ascii",
         "\xE2\x82"
         "A",
         {R, u'A'}},
        {"four-byte cut then ascii",
         "\xF0\x9F\x98"
         "A",
         {R, u'A'}},
        {"cut sequence between text",
         "A\xE2\x82"
         "B",
         {u'A', R, u'B'}},
        {"lead then new lead", "\xC2\xC2\xA9", {R, u'\u00A9'}},
        {"three-byte lead then full character", "\xE2\xE2\x82\xAC", {R, u'\u20AC'}},
        {"cut three-byte then full character", "\xE2\x82\xE2\x82\xAC", {R, u'\u20AC'}},
        {"four-byte lead then full character", "\xF0\xF0\x9F\x98\x80", {R, u'\xD83D', u'\xDE00'}},
        {"extra continuation", "\xE2\x82\x80\x80", {u'\u2080', R}},
        {"two-byte lead at end", "\xC2", {R}},
        {"three-byte cut at end", "A\xE2\x82", {u'A', R}},
        {"four-byte cut at end", "A\xF0\x9F\x98", {u'A', R}},
    };
    for (const Decoder& decoder : kDecoders) {
        for (const Case& c : cases) {
            // Names the converter and the case, since the same row runs once for each converter.
            SCOPED_TRACE(std::string(decoder.name) + ": " + c.name);
            ConvertResult result;
            // 256 units are far more than any case needs, so a lack of room cannot be the cause of
            // a failure here.
            const std::u16string out = Decode(decoder, c.utf8, 256, &result);
            EXPECT_EQ(result, ConvertResult::Ok);
            EXPECT_EQ(out, c.utf16);
        }
    }
}

// A lead byte that announces more bytes than the input has left must not take
// the text after it with it. (Wine's converter drops that text, so these run
// against the codec alone.)
TEST(Utf8ToUtf16, CutSequenceNearTheEndKeepsTheTextAfterIt)
{
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    };
    // In the first case F0 announces four bytes but only three are left, itself included. The lead
    // alone becomes a mark, and A and B must both come through.
    const Case cases[] = {
        {"four-byte lead, two letters left",
         "\xF0"
         "AB",
         {R, u'A', u'B'}},
        {"three-byte lead, one letter left",
         "\xE2"
         "A",
         {R, u'A'}},
        {"four-byte lead and continuation, one letter left",
         "\xF0\x9F"
         "A",
         {R, u'A'}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertResult result;
        // The decode has to run first, because it sets the result that the next line reads.
        EXPECT_EQ(Decode(kDecoders[1], c.utf8, 256, &result), c.utf16);
        EXPECT_EQ(result, ConvertResult::Ok);
    }
}

TEST(Utf16ToUtf8, Vectors)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        std::string utf8;
    };
    const Case cases[] = {
        {"ascii", u"Az~", "Az~"},
        {"zero unit", std::u16string(1, u'\0'), std::string(1, '\0')},
        {"two-byte", u"\u00A9", "\xC2\xA9"},
        {"three-byte", u"\u20AC", "\xE2\x82\xAC"},
        {"noncharacter U+FFFF", u"\uFFFF", "\xEF\xBF\xBF"},
        {"surrogate pair", u"\U0001F600", "\xF0\x9F\x98\x80"},
        {"largest pair", u"\U0010FFFF", "\xF4\x8F\xBF\xBF"},
        {"lone high surrogate", {u'\xD800'}, "\xEF\xBF\xBD"},
        {"lone low surrogate", {u'\xDC00'}, "\xEF\xBF\xBD"},
        {"high surrogate then ascii",
         {u'\xD800', u'A'},
         "\xEF\xBF\xBD"
         "A"},
        {"low surrogate then ascii",
         {u'\xDFFF', u'A'},
         "\xEF\xBF\xBD"
         "A"},
        {"high surrogate at end", {u'A', u'\xDBFF'}, "A\xEF\xBF\xBD"},
        {"two high surrogates", {u'\xD800', u'\xD800'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"pair in reverse order", {u'\xDC00', u'\xD800'}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"high, high, low", {u'\xD83D', u'\xD83D', u'\xDE00'}, "\xEF\xBF\xBD\xF0\x9F\x98\x80"},
    };
    for (const Encoder& encoder : kEncoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encoder.name) + ": " + c.name);
            ConvertResult result;
            const std::string out = Encode(encoder, c.utf16, 256, &result);
            EXPECT_EQ(result, ConvertResult::Ok);
            EXPECT_EQ(out, c.utf8);
        }
    }
}

// An output that does not fit is reported, never cut short; one that fits
// exactly is complete.
TEST(Utf8ToUtf16, Capacity)
{
    struct Case {
        const char* name;
        std::string utf8;
        // In UTF-16 units: the four-byte character needs 2, and a replacement mark needs 1 like a
        // letter.
        uint32_t capacity;
        ConvertResult result;
    };
    const Case cases[] = {
        {"exact fit", "AB", 2, ConvertResult::Ok},
        {"one short", "AB", 1, ConvertResult::BufferTooSmall},
        {"pair exact fit", "\xF0\x9F\x98\x80", 2, ConvertResult::Ok},
        {"pair whole but one short", "A\xF0\x9F\x98\x80", 1, ConvertResult::BufferTooSmall},
        {"replacement one short", "A\x80", 1, ConvertResult::BufferTooSmall},
    };
    for (const Decoder& decoder : kDecoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(decoder.name) + ": " + c.name);
            ConvertResult result;
            // The text is not compared, only the result. For the exact fits, Decode still checks
            // the count and the marker.
            Decode(decoder, c.utf8, c.capacity, &result);
            EXPECT_EQ(result, c.result);
        }
    }
}

TEST(Utf16ToUtf8, Capacity)
{
    struct Case {
        const char* name;
        std::u16string utf16;
        // In bytes, so one unit can need up to 3 and a pair needs 4. A lone surrogate needs 3 as
        // well, for its replacement.
        uint32_t capacity;
        ConvertResult result;
    };
    const Case cases[] = {
        {"exact fit", u"AB", 2, ConvertResult::Ok},
        {"one short", u"AB", 1, ConvertResult::BufferTooSmall},
        {"three-byte exact fit", u"\u20AC", 3, ConvertResult::Ok},
        {"three-byte one short", u"\u20AC", 2, ConvertResult::BufferTooSmall},
        {"pair exact fit", u"\U0001F600", 4, ConvertResult::Ok},
        {"pair one short", u"\U0001F600", 3, ConvertResult::BufferTooSmall},
        {"replacement one short", {u'\xD800'}, 2, ConvertResult::BufferTooSmall},
    };
    for (const Encoder& encoder : kEncoders) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(encoder.name) + ": " + c.name);
            ConvertResult result;
            Encode(encoder, c.utf16, c.capacity, &result);
            EXPECT_EQ(result, c.result);
        }
    }
}

// The codec never splits a surrogate pair across the end of the output. (The
// converter used by the Windows tests writes the high half alone when only one
// unit is left; the library always offers room for the whole output.)
TEST(Utf8ToUtf16, CodecNeverSplitsAPair)
{
    struct Case {
        const char* name;
        std::string utf8;
        uint32_t capacity;
    };
    // Both cases leave exactly one unit for a character that needs two: in the second, A uses the
    // first of the two units.
    const Case cases[] = {
        {"pair alone", "\xF0\x9F\x98\x80", 1},
        {"pair after text", "A\xF0\x9F\x98\x80", 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConvertResult result;
        Decode(kDecoders[1], c.utf8, c.capacity, &result);
        EXPECT_EQ(result, ConvertResult::BufferTooSmall);
    }
}

// Encoding a code point and decoding the bytes gives it back, across all the
// ranges of the encoding (every point below U+3000, a spread above).
TEST(Utf8ToUtf16, CodecRoundTripsWellFormedInput)
{
    const Encoder& encoder = kEncoders[1];
    const Decoder& decoder = kDecoders[1];
    // The larger step of 0x3F is one less than 64, so the low six bits, which fill the last byte,
    // change each time: 0x3000, 0x303F, 0x307E end in 0, 0x3F, 0x3E. The walk steps over U+10FFFF
    // itself, which the vector tests cover.
    for (uint32_t code = 0; code <= 0x10FFFF; code += (code < 0x3000 ? 1 : 0x3F)) {
        // Surrogates are not characters: encoded alone they turn into U+FFFD and would not come
        // back.
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::u16string units;
        if (code < 0x10000) {
            units.push_back(static_cast<char16_t>(code));
        } else {
            // Splits the 20 bits above 0x10000 into two halves of ten. For U+1F600 the rest is
            // 0xF600: the upper ten bits are 0x3D and give D83D, the lower ten are 0x200 and give
            // DE00.
            units.push_back(static_cast<char16_t>(0xD800 + ((code - 0x10000) >> 10)));
            units.push_back(static_cast<char16_t>(0xDC00 + ((code - 0x10000) & 0x3FF)));
        }
        ConvertResult result;
        // 8 is enough both ways, as a code point takes at most 4 bytes or 2 units.
        const std::string utf8 = Encode(encoder, units, 8, &result);
        // Stops at the first bad code point, because a broken range would otherwise report
        // thousands of failures.
        ASSERT_EQ(result, ConvertResult::Ok) << std::hex << code;
        // Needs no check of the result: a failed decode gives an empty string, and units is never
        // empty.
        ASSERT_EQ(Decode(decoder, utf8, 8, &result), units) << std::hex << code;
    }
}

}  // namespace
