/*
 * Checks UTF-8 and mends name fields, with CharLength as the one judge of what a character is.
 * IsWellFormedUtf8 steps through the text by its lengths and stops at the first 0, while
 * CopyNameField puts U+FFFD there and goes on.
 */
#include "common/utf8.h"

#include <cstring>

namespace bridge {

namespace {

constexpr uint8_t kReplacement[3] = {0xEF, 0xBF, 0xBD};  // U+FFFD

// The length of the character starting at text[i], or 0 when it is not a
// well-formed one.
size_t CharLength(const uint8_t* text, size_t size, size_t i)
{
    const uint8_t lead = text[i];
    if (lead < 0x80) return 1;
    size_t trail = 0;
    uint32_t min = 0;
    uint32_t value = 0;
    // C0 and C1 could only begin overlong forms, so leads start at C2. E2 82 AC starts with value
    // 2, then becomes 0x82 and 0x20AC.
    if (lead >= 0xC2 && lead < 0xE0) {
        trail = 1, min = 0x80, value = lead & 0x1Fu;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        trail = 2, min = 0x800, value = lead & 0x0Fu;
    } else if (lead >= 0xF0 && lead < 0xF5) {
        trail = 3, min = 0x10000, value = lead & 0x07u;
    } else {
        return 0;
    }
    if (size - i - 1 < trail) return 0;
    for (size_t k = 1; k <= trail; ++k) {
        if ((text[i + k] & 0xC0) != 0x80) return 0;
        value = (value << 6) | (text[i + k] & 0x3Fu);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return trail + 1;
}

}  // namespace

bool IsWellFormedUtf8(const uint8_t* text, size_t size)
{
    size_t i = 0;
    while (i < size) {
        const size_t n = CharLength(text, size, i);
        if (n == 0) return false;
        i += n;
    }
    return true;
}

bool CopyNameField(const uint8_t* field, size_t fieldSize, char* out, size_t outSize)
{
    size_t length = 0;
    while (length < fieldSize && field[length] != 0) ++length;
    // A field with no NUL is reported as not well-formed even when its bytes are.
    const bool wellFormed = length < fieldSize && IsWellFormedUtf8(field, length);
    if (outSize == 0) return wellFormed;
    size_t copied = 0;
    for (size_t i = 0; i < length;) {
        const size_t n = CharLength(field, length, i);
        // A byte that begins no character is replaced alone: the bytes after it
        // may begin one.
        const uint8_t* text = n == 0 ? kReplacement : field + i;
        const size_t bytes = n == 0 ? sizeof kReplacement : n;
        // The >= keeps one byte for the NUL. Stopping here leaves the result unchanged, since it
        // tells of the field and not of the cut.
        if (copied + bytes >= outSize) break;
        std::memcpy(out + copied, text, bytes);
        copied += bytes;
        i += n == 0 ? 1 : n;
    }
    out[copied] = '\0';
    return wellFormed;
}

}  // namespace bridge
