/*
 * Wraps the system converters so that a caller ends up with an exactly sized buffer or with none.
 * Both basic conversions start from a roomy estimate in ConvertInto, which retries with a larger
 * block when needed and finally trims it to what was produced. ANSI text reaches UTF-8 through a
 * temporary UTF-16 buffer. The string functions pass the UTF-8 result to LString::Create, which
 * turns an empty one into the shared empty string.
 */
#include "util/textconv.h"

#include <cstring>

namespace {

const char16_t kEmptyWide[1] = {0};

// Converts into target, starting with initialBytes of room and doubling it for
// as long as the converter reports that the output does not fit.
// convert(out, capacity in units, &produced units) -> os::ConvertResult.
template <typename Convert>
void ConvertInto(LByteBuffer& target, uint64_t initialBytes, uint32_t unitSize, Convert convert)
{
    uint64_t bytes = initialBytes;
    for (;;) {
        // Resize takes 32 bits, so the 64-bit size is checked before it is narrowed. Doubling
        // passes that limit in the end, so a converter that keeps asking for room cannot hold the
        // loop forever.
        if (bytes > UINT32_MAX || !target.Resize(static_cast<uint32_t>(bytes), false)) break;
        uint32_t produced = 0;
        const os::ConvertResult result = convert(target.data, target.size / unitSize, &produced);
        if (result == os::ConvertResult::Ok) {
            // Trims the block to the output: 5 UTF-16 units leave 10 bytes. No output, or a failed
            // trim, ends in the Free below.
            if (produced != 0 && target.Resize(produced * unitSize, true)) return;
            break;
        }
        if (result != os::ConvertResult::BufferTooSmall) break;
        bytes *= 2;
    }
    target.Free();
}

uint32_t CountUnits(const char16_t* text)
{
    uint32_t n = 0;
    while (n < UINT32_MAX && text[n] != 0) ++n;
    return n;
}

uint32_t CountBytes(const char* text)
{
    const size_t n = std::strlen(text);
    return n > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(n);
}

}  // namespace

void MultiByteToUtf16(const char* bytes, uint32_t count, os::CodePage page, LByteBuffer& target)
{
    if (count == 0 || bytes == nullptr) {
        target.Free();
        return;
    }
    // Room for 3 units per input byte plus 64, at 2 bytes a unit: 10 input bytes start with 94
    // units, or 188 bytes.
    ConvertInto(target, (3 * static_cast<uint64_t>(count) + 64) * 2, 2,
                [&](void* out, uint32_t capacity, uint32_t* produced) {
                    return os::MultiByteToUtf16(page, bytes, count, static_cast<char16_t*>(out), capacity, produced);
                });
}

void Utf16ToUtf8(const char16_t* units, uint32_t count, LByteBuffer& target)
{
    if (count == 0 || units == nullptr) {
        target.Free();
        return;
    }
    // UTF-8 needs at most 3 bytes per UTF-16 unit, so 4 plus 64 leaves slack: 10 units start with
    // 104 bytes.
    ConvertInto(target, 4 * static_cast<uint64_t>(count) + 64, 1,
                [&](void* out, uint32_t capacity, uint32_t* produced) {
                    return os::Utf16ToUtf8(units, count, static_cast<char*>(out), capacity, produced);
                });
}

void AnsiToUtf8(const char* bytes, uint32_t count, LByteBuffer& target)
{
    LByteBuffer wide;
    MultiByteToUtf16(bytes, count, os::CodePage::Ansi, wide);
    // A failed first step leaves wide with size 0, and a count of 0 makes this call release
    // target.
    Utf16ToUtf8(static_cast<const char16_t*>(wide.data), wide.size / 2, target);
}

LWideString::LWideString(const char* utf8) : text(kEmptyWide)
{
    if (utf8 == nullptr) return;
    MultiByteToUtf16(utf8, CountBytes(utf8), os::CodePage::Utf8, storage);
    const uint32_t units = storage.size / 2;
    // The converted text has no terminator, so 2 more bytes are needed for one; the limit check
    // keeps that sum from wrapping. On failure text still points to the static empty string and
    // length stays 0.
    if (units == 0 || storage.size > UINT32_MAX - 2 || !storage.Resize(storage.size + 2, true)) {
        storage.Free();
        return;
    }
    char16_t* wide = static_cast<char16_t*>(storage.data);
    wide[units] = 0;
    text = wide;
    length = units;
}

LStringRef LStringFromUtf16(const char16_t* text)
{
    if (text == nullptr) return LStringRef(LString::Empty());
    return LStringFromUtf16(text, CountUnits(text));
}

LStringRef LStringFromUtf16(const char16_t* units, uint32_t count)
{
    if (units == nullptr) return LStringRef(LString::Empty());
    LByteBuffer utf8;
    Utf16ToUtf8(units, count, utf8);
    return LStringRef(LString::Create(static_cast<const char*>(utf8.data), utf8.size));
}

LStringRef LStringFromAnsi(const char* text)
{
    if (text == nullptr) return LStringRef(LString::Empty());
    LByteBuffer utf8;
    AnsiToUtf8(text, CountBytes(text), utf8);
    return LStringRef(LString::Create(static_cast<const char*>(utf8.data), utf8.size));
}
