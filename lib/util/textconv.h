// Conversions between the library's UTF-8 text, the UTF-16 text of platform
// calls and the system's "ANSI" character set. None reports an error: a
// conversion that fails, or has nothing to convert, yields empty text.
// Ill-formed input is replaced as the system converter replaces it.
#pragma once
#include <cstdint>

#include "os/os_text.h"
#include "util/lbytebuffer.h"
#include "util/lstring.h"

// Each leaves in target exactly the produced code units or bytes, without a
// terminator (target.size = bytes produced), or releases target's block.
void MultiByteToUtf16(const char* bytes, uint32_t count, os::CodePage page, LByteBuffer& target);
void Utf16ToUtf8(const char16_t* units, uint32_t count, LByteBuffer& target);
void AnsiToUtf8(const char* bytes, uint32_t count, LByteBuffer& target);

// The UTF-16 form of a UTF-8 text, kept on the stack of the function that
// hands it to the platform; text stays valid while the LWideString lives.
class LWideString {
public:
    // utf8 is NUL-terminated and may be null (read as "").
    explicit LWideString(const char* utf8);

    LWideString(const LWideString&) = delete;
    LWideString& operator=(const LWideString&) = delete;

    // The code units followed by one 0 unit, while length > 0.
    LByteBuffer storage;
    // Never null: the storage, or a static empty wide string.
    const char16_t* text;
    // Code units before the terminator.
    uint32_t length = 0;
};

// A null pointer gives the shared empty string. The result holds the text up
// to the first 0, so a count that includes a terminator changes nothing.
LStringRef LStringFromUtf16(const char16_t* text);
LStringRef LStringFromUtf16(const char16_t* units, uint32_t count);
LStringRef LStringFromAnsi(const char* text);
