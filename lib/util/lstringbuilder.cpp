/*
 * Builds a text in a 64-byte inline array and moves it to the heap once it no longer fits there
 * with its terminator. Nothing records which of the two is in use: Text and Append both derive it
 * from length alone, so length may grow only once the new bytes are in place. The decimal and
 * C-string helpers of the base class write nothing themselves but go through the virtual Append.
 */
#include "util/lstringbuilder.h"

#include <cstring>

const char* LTextBuilder::AppendText(const char* text)
{
    return Append(text, text != nullptr ? static_cast<uint32_t>(std::strlen(text)) : 0);
}

const char* LTextBuilder::AppendZeroPadded(uint32_t value, uint32_t width)
{
    // Ten places hold the largest value, 4294967295. They are filled from the right, so the digits
    // of 42 end up in the last two.
    char digits[10];
    uint32_t n = 0;
    do {
        digits[sizeof(digits) - 1 - n++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    static const char kZeros[16] = {'0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0', '0'};
    for (uint32_t pad = width > n ? width - n : 0; pad != 0;) {
        const uint32_t chunk = pad < sizeof(kZeros) ? pad : sizeof(kZeros);
        Append(kZeros, chunk);
        pad -= chunk;
    }
    return Append(digits + sizeof(digits) - n, n);
}

LStringBuilder::~LStringBuilder() { heapStorage.Free(); }

const char* LStringBuilder::Text() const
{
    if (length == 0) return "";
    const InlineDescriptor inl = Inline();
    if (length < inl.capacity) return inl.location;
    return static_cast<const char*>(heapStorage.data);
}

void LStringBuilder::Reset()
{
    failed = false;
    length = 0;
}

void LStringBuilder::Clear()
{
    Reset();
    heapStorage.Free();
}

const char* LStringBuilder::Append(const char* bytes, uint32_t count)
{
    if (bytes == nullptr || count == 0) {
        bytes = "";
        count = 0;
    }
    const InlineDescriptor inl = Inline();
    const uint64_t need = static_cast<uint64_t>(length) + count + 1;
    if (need <= inl.capacity) {
        std::memcpy(inl.location + length, bytes, count);
        length += count;
        inl.location[length] = '\0';
        return Text();
    }
    // Twice the need leaves room for the appends that usually follow.
    const uint64_t grown = 2 * need;
    if (grown > UINT32_MAX) {
        failed = true;
        return Text();
    }
    // The text is still inline, so a heap block kept by Reset holds nothing worth preserving. With
    // 60 bytes held and 10 added, need is 71 and a new block gets 142.
    if (length < inl.capacity) {
        if (heapStorage.size < need && !heapStorage.Resize(static_cast<uint32_t>(grown), false)) {
            failed = true;
            return Text();
        }
        std::memcpy(heapStorage.data, inl.location, length);
    }
    // Text that has just left the inline array already has room here, so this grows only text that
    // was on the heap, whose bytes must be kept.
    if (heapStorage.size < need && !heapStorage.Resize(static_cast<uint32_t>(grown), true)) {
        failed = true;
        return Text();
    }
    char* heap = static_cast<char*>(heapStorage.data);
    std::memcpy(heap + length, bytes, count);
    length += count;
    heap[length] = '\0';
    return Text();
}
