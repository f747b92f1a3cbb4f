// The text conversions on any bytes and code units: the exact UTF-8/UTF-16
// codec with output buffers of every size, the converters of util/textconv.h
// (UTF-8, UTF-16 and the locale's "ANSI" set), the wide strings handed to the
// system, LString and LStringBuilder. Inputs sit in heap blocks of exactly
// their length (with a terminator only where the call reads up to one), and
// the codec writes into blocks of exactly the capacity it is given, so that a
// read or write past either stops the run. Outputs must be well-formed, equal
// to plain reference conversions where the input is well-formed, and keep
// every ASCII character of the input (an ill-formed sequence never swallows
// the text after it).
//
// Input: a byte choosing the operation and the locale's character set, a byte
// for an output capacity, then the text.
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "util/lstring.h"
#include "util/lstringbuilder.h"
#include "util/textconv.h"
#include "util/utf_codec.h"

namespace {

// C is ASCII; the others are tried, and exist when a folder of compiled
// locales is named by LOCPATH (the fuzz runs build some) or the system has them.
const char* const kLocaleNames[] = {
    "C",          "C.UTF-8",      "ja_JP.SJIS",   "zh_CN.GB18030", "en_US.ISO-8859-1", "ru_RU.KOI8-R", "ko_KR.EUC-KR",
    "zh_TW.BIG5", "ja_JP.EUC-JP", "en_US.CP1252",
};
std::vector<const char*> locales;

size_t AsciiCount(const char* bytes, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += static_cast<unsigned char>(bytes[i]) < 0x80 ? 1 : 0;
    return count;
}

size_t AsciiCount(const char16_t* units, size_t n)
{
    size_t count = 0;
    for (size_t i = 0; i < n; ++i) count += units[i] < 0x80 ? 1 : 0;
    return count;
}

std::u16string AsUnits(const std::vector<uint8_t>& bytes)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
        units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return units;
}

// UTF-8 to UTF-16 with the codec: all of it with room to spare, then into
// exactly `capacity` units, which either holds the same text or reports that
// it does not fit.
std::u16string Decode(const std::vector<uint8_t>& bytes, uint32_t capacity)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    const auto in = fuzz::ExactCopy(reinterpret_cast<const char*>(bytes.data()), n, n);
    // One UTF-8 byte never gives more than one unit.
    const auto roomy = fuzz::ExactCopy<char16_t>(nullptr, 0, n);
    uint32_t produced = 0xFFFFFFFF;
    FUZZ_CHECK(DecodeUtf8ToUtf16(in.get(), n, roomy.get(), n, &produced) == os::ConvertResult::Ok);
    FUZZ_CHECK(produced <= n);
    const std::u16string out(roomy.get(), produced);
    FUZZ_CHECK(fuzz::IsValidUtf16(out.data(), out.size()));
    FUZZ_CHECK(AsciiCount(out.data(), out.size()) == AsciiCount(in.get(), n));
    if (fuzz::IsValidUtf8(in.get(), n)) FUZZ_CHECK(out == fuzz::RefUtf16(in.get(), n));
    // Decoding what it gave, re-encoded, gives it again.
    const std::string again = fuzz::RefUtf8(out.data(), out.size());
    FUZZ_CHECK(fuzz::IsValidUtf8(again.data(), again.size()));
    FUZZ_CHECK(fuzz::RefUtf16(again.data(), again.size()) == out);

    const auto tight = fuzz::ExactCopy<char16_t>(nullptr, 0, capacity);
    produced = 0xFFFFFFFF;
    const os::ConvertResult r = DecodeUtf8ToUtf16(in.get(), n, tight.get(), capacity, &produced);
    if (out.size() <= capacity) {
        FUZZ_CHECK(r == os::ConvertResult::Ok && std::u16string(tight.get(), produced) == out);
    } else {
        FUZZ_CHECK(r == os::ConvertResult::BufferTooSmall && produced == 0);
    }
    return out;
}

// UTF-16 to UTF-8 with the codec, as Decode.
void Encode(const std::u16string& units, uint32_t capacity)
{
    const auto n = static_cast<uint32_t>(units.size());
    const auto in = fuzz::ExactCopy(units.data(), n, n);
    const std::string expected = fuzz::RefUtf8(in.get(), n);
    const auto roomy = fuzz::ExactCopy<char>(nullptr, 0, 3 * static_cast<size_t>(n));
    uint32_t produced = 0xFFFFFFFF;
    FUZZ_CHECK(EncodeUtf16ToUtf8(in.get(), n, roomy.get(), 3 * n, &produced) == os::ConvertResult::Ok);
    FUZZ_CHECK(std::string(roomy.get(), produced) == expected);

    const auto tight = fuzz::ExactCopy<char>(nullptr, 0, capacity);
    produced = 0xFFFFFFFF;
    const os::ConvertResult r = EncodeUtf16ToUtf8(in.get(), n, tight.get(), capacity, &produced);
    if (expected.size() <= capacity) {
        FUZZ_CHECK(r == os::ConvertResult::Ok && std::string(tight.get(), produced) == expected);
    } else {
        FUZZ_CHECK(r == os::ConvertResult::BufferTooSmall && produced == 0);
    }
}

// The converters over byte buffers, each result checked for form.
void Converters(const std::vector<uint8_t>& bytes, const std::u16string& utf16)
{
    const auto n = static_cast<uint32_t>(bytes.size());
    const auto in = fuzz::ExactCopy(reinterpret_cast<const char*>(bytes.data()), n, n);
    LByteBuffer buffer;

    MultiByteToUtf16(in.get(), n, os::CodePage::Utf8, buffer);
    FUZZ_CHECK(buffer.size % 2 == 0);
    FUZZ_CHECK(std::u16string(static_cast<const char16_t*>(buffer.data), buffer.size / 2) == utf16);

    MultiByteToUtf16(in.get(), n, os::CodePage::Ansi, buffer);
    FUZZ_CHECK(buffer.size % 2 == 0);
    FUZZ_CHECK(fuzz::IsValidUtf16(static_cast<const char16_t*>(buffer.data), buffer.size / 2));

    AnsiToUtf8(in.get(), n, buffer);
    FUZZ_CHECK(fuzz::IsValidUtf8(static_cast<const char*>(buffer.data), buffer.size));

    const std::u16string units = AsUnits(bytes);
    const auto wide = fuzz::ExactCopy(units.data(), units.size(), units.size());
    Utf16ToUtf8(wide.get(), static_cast<uint32_t>(units.size()), buffer);
    FUZZ_CHECK(std::string(static_cast<const char*>(buffer.data), buffer.size) ==
               fuzz::RefUtf8(units.data(), units.size()));
}

// The texts read up to a terminator: LWideString, the LStringFrom... calls.
void Terminated(const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> text(bytes);
    text.push_back(0);
    const size_t length = std::strlen(reinterpret_cast<const char*>(text.data()));
    const auto narrow = fuzz::ExactCopy(reinterpret_cast<const char*>(text.data()), length, length + 1);

    const LWideString wide(narrow.get());
    FUZZ_CHECK(wide.text != nullptr && wide.text[wide.length] == 0);
    FUZZ_CHECK(wide.length == Decode(std::vector<uint8_t>(text.data(), text.data() + length), 0).size());
    FUZZ_CHECK(fuzz::IsValidUtf16(wide.text, wide.length));

    const LStringRef ansi = LStringFromAnsi(narrow.get());
    FUZZ_CHECK(ansi.Data()[ansi.Length()] == 0 && std::strlen(ansi.Data()) == ansi.Length());
    FUZZ_CHECK(fuzz::IsValidUtf8(ansi.Data(), ansi.Length()));

    std::u16string units = AsUnits(bytes);
    const auto counted = fuzz::ExactCopy(units.data(), units.size(), units.size());
    const LStringRef fromCounted = LStringFromUtf16(counted.get(), static_cast<uint32_t>(units.size()));
    const size_t zero = units.find(u'\0');
    if (zero != std::u16string::npos) units.resize(zero);
    const std::string expected = fuzz::RefUtf8(units.data(), units.size());
    FUZZ_CHECK(std::string(fromCounted.Data(), fromCounted.Length()) == expected);
    const auto terminated = fuzz::ExactCopy(units.data(), units.size(), units.size() + 1);
    const LStringRef fromTerminated = LStringFromUtf16(terminated.get());
    FUZZ_CHECK(std::string(fromTerminated.Data(), fromTerminated.Length()) == expected);
    FUZZ_CHECK(fromTerminated.Data()[fromTerminated.Length()] == 0);
}

// LString::Create over a block without terminator, and the builder's appends
// against a std::string.
void Strings(fuzz::Reader& in)
{
    const std::vector<uint8_t> bytes = in.Bytes(in.Byte());
    const uint32_t maxLength = in.Byte();
    const auto block = fuzz::ExactCopy(reinterpret_cast<const char*>(bytes.data()), bytes.size(), bytes.size());
    const uint32_t limit = maxLength < bytes.size() ? maxLength : static_cast<uint32_t>(bytes.size());
    const LStringRef s(LString::Create(block.get(), limit));
    FUZZ_CHECK(s.Length() == strnlen(block.get(), limit) && s.Data()[s.Length()] == 0);
    FUZZ_CHECK(std::memcmp(s.Data(), block.get(), s.Length()) == 0);

    LStringBuilder builder;
    std::string model;
    while (in.Left() != 0) {
        const uint8_t op = in.Byte();
        if ((op & 0x80) != 0) {
            const uint32_t value = static_cast<uint32_t>(in.U16()) << (op & 16);
            const uint32_t width = op & 0x3F;
            builder.AppendZeroPadded(value, width);
            std::string digits = std::to_string(value);
            if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
            model += digits;
        } else {
            const std::vector<uint8_t> chunk = in.Bytes(op);
            const auto copy = fuzz::ExactCopy(reinterpret_cast<const char*>(chunk.data()), chunk.size(), chunk.size());
            builder.Append(copy.get(), static_cast<uint32_t>(chunk.size()));
            model.append(copy.get(), chunk.size());
        }
        if ((op & 0x40) != 0 && (op & 0x80) == 0) {
            builder.Reset();
            model.clear();
        }
        FUZZ_CHECK(!builder.failed && builder.length == model.size());
        FUZZ_CHECK(std::memcmp(builder.Text(), model.data(), model.size()) == 0 && builder.Text()[model.size()] == 0);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    for (const char* name : kLocaleNames) {
        if (std::setlocale(LC_CTYPE, name) != nullptr) locales.push_back(name);
    }
    std::setlocale(LC_CTYPE, "C");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const uint8_t choice = in.Byte();
    const uint8_t capacity = in.Byte();
    std::setlocale(LC_CTYPE, locales[(choice >> 2) % locales.size()]);
    if ((choice & 3) == 3) {
        Strings(in);
        return 0;
    }
    const std::vector<uint8_t> bytes = in.Bytes(in.Left());
    switch (choice & 3) {
    case 0: Converters(bytes, Decode(bytes, capacity)); break;
    case 1: Encode(AsUnits(bytes), capacity); break;
    default: Terminated(bytes); break;
    }
    return 0;
}
