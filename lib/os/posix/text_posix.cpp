// Text conversion on Linux. UTF-8 goes through the exact codec, so it yields
// what the Windows converter yields. The "ANSI" character set is the character
// set of the current C locale (LC_CTYPE); it is converted with iconv, and each
// byte iconv rejects, or an incomplete sequence at the end, becomes one U+FFFD,
// as the Windows converter with no flags substitutes rather than fails.
#include <errno.h>
#include <iconv.h>
#include <langinfo.h>
#include <strings.h>

#include <cstring>

#include "os/os_text.h"
#include "util/utf_codec.h"

namespace os {
namespace {

#if defined(__BYTE_ORDER__) && __BYTE_ORDER__ == __ORDER_BIG_ENDIAN__
constexpr const char* kUtf16Native = "UTF-16BE";
#else
constexpr const char* kUtf16Native = "UTF-16LE";
#endif

bool IsUtf8Charset(const char* name) { return strcasecmp(name, "UTF-8") == 0 || strcasecmp(name, "UTF8") == 0; }

ConvertResult CharsetToUtf16(const char* charset, const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                             uint32_t* produced)
{
    // A descriptor carries conversion state, so each call opens its own and
    // concurrent conversions never share one.
    iconv_t cd = iconv_open(kUtf16Native, charset);
    if (cd == reinterpret_cast<iconv_t>(-1)) return ConvertResult::Failed;

    char* inPtr = const_cast<char*>(in);
    size_t inLeft = inCount;
    char* outPtr = reinterpret_cast<char*>(out);
    size_t outLeft = static_cast<size_t>(outCapacity) * sizeof(char16_t);
    ConvertResult result = ConvertResult::Ok;

    while (inLeft != 0) {
        if (iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft) != static_cast<size_t>(-1)) break;
        const int error = errno;
        if (error != EILSEQ && error != EINVAL) {
            result = error == E2BIG ? ConvertResult::BufferTooSmall : ConvertResult::Failed;
            break;
        }
        if (outLeft < sizeof(char16_t)) {
            result = ConvertResult::BufferTooSmall;
            break;
        }
        const char16_t replacement = 0xFFFD;
        std::memcpy(outPtr, &replacement, sizeof(replacement));
        outPtr += sizeof(replacement);
        outLeft -= sizeof(replacement);
        // EILSEQ: skip the rejected byte; EINVAL: the rest is an incomplete sequence.
        const size_t skip = error == EILSEQ ? 1 : inLeft;
        inPtr += skip;
        inLeft -= skip;
    }
    // A stateful character set may still owe output for its final shift state.
    if (result == ConvertResult::Ok && iconv(cd, nullptr, nullptr, &outPtr, &outLeft) == static_cast<size_t>(-1)) {
        result = errno == E2BIG ? ConvertResult::BufferTooSmall : ConvertResult::Failed;
    }
    iconv_close(cd);
    const size_t written = static_cast<size_t>(outPtr - reinterpret_cast<char*>(out));
    *produced = result == ConvertResult::Ok ? static_cast<uint32_t>(written / sizeof(char16_t)) : 0;
    return result;
}

}  // namespace

ConvertResult MultiByteToUtf16(CodePage page, const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                               uint32_t* produced)
{
    *produced = 0;
    if (inCount == 0) return ConvertResult::Ok;
    if (page == CodePage::Utf8) return DecodeUtf8ToUtf16(in, inCount, out, outCapacity, produced);
    if (page != CodePage::Ansi) return ConvertResult::Failed;
    const char* charset = nl_langinfo(CODESET);
    if (charset == nullptr || *charset == '\0') return ConvertResult::Failed;
    if (IsUtf8Charset(charset)) return DecodeUtf8ToUtf16(in, inCount, out, outCapacity, produced);
    return CharsetToUtf16(charset, in, inCount, out, outCapacity, produced);
}

ConvertResult Utf16ToUtf8(const char16_t* in, uint32_t inCount, char* out, uint32_t outCapacity, uint32_t* produced)
{
    *produced = 0;
    if (inCount == 0) return ConvertResult::Ok;
    return EncodeUtf16ToUtf8(in, inCount, out, outCapacity, produced);
}

}  // namespace os
