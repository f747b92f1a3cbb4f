// Text conversion between UTF-8, UTF-16 and the system's "ANSI" character set.
#pragma once
#include <cstdint>

namespace os {

enum class CodePage : uint32_t { Ansi = 0, Utf8 = 65001 };

enum class ConvertResult { Ok, BufferTooSmall, Failed };

// Converts exactly inCount bytes in the code page to UTF-16 code units.
// Invalid sequences are handled as the system's converter does with no flags.
ConvertResult MultiByteToUtf16(CodePage page, const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                               uint32_t* produced);

// Converts exactly inCount UTF-16 code units to UTF-8 bytes.
ConvertResult Utf16ToUtf8(const char16_t* in, uint32_t inCount, char* out, uint32_t outCapacity, uint32_t* produced);

}  // namespace os
