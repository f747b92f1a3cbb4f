// Well-formed UTF-8 (no overlong forms, no surrogates, nothing above
// U+10FFFF): names that come from the network are made well-formed before
// they reach a log line or a status page. Control characters are well-formed
// text: the log line and the JSON record escape them where they are written.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {

bool IsWellFormedUtf8(const uint8_t* text, size_t size);

// Copies the text of a fixed-size name field into `out` (`outSize` bytes,
// NUL-terminated): up to its first NUL, or all `fieldSize` bytes when it holds
// none. Each byte that begins no well-formed character becomes U+FFFD, so the
// copy is always text; it is cut, between whole characters, only when `out`
// is smaller than 3 * fieldSize + 1. Returns false when the field was not
// NUL-terminated well-formed UTF-8 (the copy is mended, not the sender's).
bool CopyNameField(const uint8_t* field, size_t fieldSize, char* out, size_t outSize);

}  // namespace bridge
