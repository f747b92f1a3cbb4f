// A moment as UTC text, `YYYY-MM-DDTHH:MM:SSZ` (ISO 8601, whole seconds),
// from and to seconds since 1970-01-01T00:00:00Z. Pure: the caller reads the
// clock. Years 1970 to 9999.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace bridge {

constexpr size_t kUtcTextBytes = 20;  // without the NUL

// Writes the text and a NUL into `out`; false (out "") for a moment outside
// the years.
bool FormatUtc(int64_t seconds, char (&out)[kUtcTextBytes + 1]);
// The text exactly as FormatUtc writes it, with a real date (no 31 April, a
// 29 February only in a leap year) and time (no leap second).
bool ParseUtc(std::string_view text, int64_t* seconds);

}  // namespace bridge
