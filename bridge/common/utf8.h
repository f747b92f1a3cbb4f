// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): names that come from the network are checked before they reach
// a log line or a status page. Control characters are well-formed text:
// the log line and the JSON record escape them where they are written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {

bool IsWellFormedUtf8(const uint8_t* text, size_t size);

// Copies up to the first NUL of `field` (at most `fieldSize` bytes) into `out`
// (`outSize` bytes, NUL-terminated), cutting only between whole characters.
// Returns false when the field holds no NUL or its text is not well-formed.
bool CopyBoundedName(const uint8_t* field, size_t fieldSize, char* out, size_t outSize);

}  // namespace bridge
