// What every fuzz target shares: a check that aborts (libFuzzer then keeps the
// input), a reader that takes the fuzzer's bytes apart, buffers of exactly the
// size asked for (so that AddressSanitizer sees a read or write one byte past
// them), and plain reference forms of UTF-8 and UTF-16 that the library's own
// conversions are checked against.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

// Unlike assert, never compiled out.
#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (false)

namespace fuzz {

// Takes the input apart from the front; past its end every value is 0 and
// every run of bytes is empty.
class Reader {
public:
    Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}

    size_t Left() const { return size_ - pos_; }
    uint8_t Byte() { return pos_ < size_ ? data_[pos_++] : 0; }
    uint16_t U16()
    {
        const uint16_t low = Byte();
        return static_cast<uint16_t>(low | (Byte() << 8));
    }
    // Up to n bytes (fewer at the end).
    std::vector<uint8_t> Bytes(size_t n)
    {
        if (n > Left()) n = Left();
        std::vector<uint8_t> out(data_ + pos_, data_ + pos_ + n);
        pos_ += n;
        return out;
    }
    // Up to n UTF-16 units, two bytes each, low byte first.
    std::u16string Units(size_t n)
    {
        std::u16string out;
        while (n-- != 0 && Left() >= 2) out.push_back(static_cast<char16_t>(U16()));
        return out;
    }

private:
    const uint8_t* data_;
    size_t size_;
    size_t pos_ = 0;
};

// A heap block of exactly n elements holding a copy of values (n may exceed
// values.size(): the rest is filler). Nothing around it may be touched.
template <typename T>
std::unique_ptr<T[]> ExactCopy(const T* values, size_t count, size_t n, T filler = T{})
{
    std::unique_ptr<T[]> block(new T[n == 0 ? 1 : n]);
    for (size_t i = 0; i < n; ++i) block[i] = i < count ? values[i] : filler;
    return block;
}

inline bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Well-formed UTF-8 as the standard defines it (no overlong forms, no
// surrogates, nothing above U+10FFFF).
inline bool IsValidUtf8(const char* text, size_t n)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text);
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = b[i];
        size_t trail = 0;
        uint32_t min = 0;
        uint32_t value = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC0 && lead < 0xE0) {
            trail = 1, min = 0x80, value = lead & 0x1Fu;
        } else if (lead >= 0xE0 && lead < 0xF0) {
            trail = 2, min = 0x800, value = lead & 0x0Fu;
        } else if (lead >= 0xF0 && lead < 0xF8) {
            trail = 3, min = 0x10000, value = lead & 0x07u;
        } else {
            return false;
        }
        if (n - i - 1 < trail) return false;
        for (size_t k = 1; k <= trail; ++k) {
            if (!IsContinuation(b[i + k])) return false;
            value = (value << 6) | (b[i + k] & 0x3Fu);
        }
        if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
        i += trail + 1;
    }
    return true;
}

// Every high surrogate followed by a low one, every low one preceded by a high one.
inline bool IsValidUtf16(const char16_t* units, size_t n)
{
    for (size_t i = 0; i < n; ++i) {
        const char16_t u = units[i];
        if (u >= 0xD800 && u <= 0xDBFF) {
            if (i + 1 == n || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) return false;
            ++i;
        } else if (u >= 0xDC00 && u <= 0xDFFF) {
            return false;
        }
    }
    return true;
}

// UTF-16 to UTF-8, a surrogate that is not half of a pair becoming U+FFFD.
inline std::string RefUtf8(const char16_t* units, size_t n)
{
    std::string out;
    for (size_t i = 0; i < n; ++i) {
        uint32_t v = units[i];
        if (v >= 0xD800 && v <= 0xDFFF) {
            if (v <= 0xDBFF && i + 1 < n && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
                v = 0x10000 + ((v - 0xD800) << 10) + (units[++i] - 0xDC00u);
            } else {
                v = 0xFFFD;
            }
        }
        if (v < 0x80) {
            out += static_cast<char>(v);
        } else if (v < 0x800) {
            out += static_cast<char>(0xC0 | (v >> 6));
            out += static_cast<char>(0x80 | (v & 0x3F));
        } else if (v < 0x10000) {
            out += static_cast<char>(0xE0 | (v >> 12));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (v >> 18));
            out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (v & 0x3F));
        }
    }
    return out;
}

// Well-formed UTF-8 to UTF-16 (the input must pass IsValidUtf8).
inline std::u16string RefUtf16(const char* text, size_t n)
{
    const auto* b = reinterpret_cast<const uint8_t*>(text);
    std::u16string out;
    size_t i = 0;
    while (i < n) {
        const uint8_t lead = b[i];
        const size_t trail = lead < 0x80 ? 0 : lead < 0xE0 ? 1 : lead < 0xF0 ? 2 : 3;
        uint32_t v = trail == 0 ? lead : lead & (0x3Fu >> trail);
        for (size_t k = 1; k <= trail; ++k) v = (v << 6) | (b[i + k] & 0x3Fu);
        i += trail + 1;
        if (v < 0x10000) {
            out.push_back(static_cast<char16_t>(v));
        } else {
            v -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 | (v >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 | (v & 0x3FF)));
        }
    }
    return out;
}

}  // namespace fuzz
