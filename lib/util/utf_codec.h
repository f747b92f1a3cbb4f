// Exact conversion between UTF-8 and UTF-16, with the replacement rules of the
// system converter on Windows (code page 65001, no flags), so that both
// backends turn the same bytes into the same text. The shared test vectors
// check codec and converter against each other. One deliberate difference from
// the converter the Windows builds are tested on (Wine 8): a sequence cut short
// by the end of the input never swallows the text after its lead byte.
#pragma once
#include <cstdint>

#include "os/os_text.h"

// Decodes exactly inCount bytes of UTF-8 into UTF-16 code units. Never fails on
// content: every ill-formed sequence becomes one U+FFFD, where a sequence is
//  - a byte that cannot start a character (80..C1, F5..FF): the byte alone;
//  - a lead byte (C2..F4) whose next byte is not a continuation byte, or that
//    ends the input: the lead alone;
//  - a lead byte whose second byte is a continuation byte outside the range the
//    lead allows (an overlong form after E0/F0, an encoded surrogate after ED, a
//    value above U+10FFFF after F4): the lead and that byte;
//  - a lead and second byte followed by a byte that is not a continuation byte,
//    or by the end of the input: the bytes before that point.
// BufferTooSmall when the output does not fit outCapacity units; *produced is 0
// then and the contents of out are unspecified.
os::ConvertResult DecodeUtf8ToUtf16(const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                                    uint32_t* produced);

// Encodes exactly inCount UTF-16 code units as UTF-8. A surrogate that is not
// half of a high-low pair becomes U+FFFD (EF BF BD). BufferTooSmall as above.
os::ConvertResult EncodeUtf16ToUtf8(const char16_t* in, uint32_t inCount, char* out, uint32_t outCapacity,
                                    uint32_t* produced);
