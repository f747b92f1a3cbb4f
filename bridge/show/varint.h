// The records' integers: unsigned LEB128 (seven bits a byte, lowest first,
// the top bit set on every byte but the last), at most five bytes, values
// below 2^32. Small values, the usual case, take one byte.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {
namespace show {

constexpr size_t kMaxVarintBytes = 5;

// Writes `value` at `out` (room for kMaxVarintBytes) and returns its length.
inline size_t PutVarint(uint8_t* out, uint32_t value)
{
    size_t n = 0;
    while (value >= 0x80) {
        out[n++] = static_cast<uint8_t>(value | 0x80);
        value >>= 7;
    }
    out[n++] = static_cast<uint8_t>(value);
    return n;
}

// Reads one integer from [*p, end): false when it runs past `end`, takes more
// than five bytes or exceeds 32 bits. *p moves past it.
inline bool GetVarint(const uint8_t** p, const uint8_t* end, uint32_t* value)
{
    uint32_t v = 0;
    for (size_t i = 0; i < kMaxVarintBytes; ++i) {
        if (*p == end) return false;
        const uint8_t b = *(*p)++;
        if (i == kMaxVarintBytes - 1 && b > 0x0F) return false;
        v |= static_cast<uint32_t>(b & 0x7F) << (7 * i);
        if ((b & 0x80) == 0) {
            *value = v;
            return true;
        }
    }
    return false;
}

}  // namespace show
}  // namespace bridge
