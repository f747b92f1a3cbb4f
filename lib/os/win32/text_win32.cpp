// Text conversion on Windows: the system converter, with no flags and no
// default character, so ill-formed input is replaced the system's way.
#include <windows.h>

#include <climits>

#include "os/os_text.h"

namespace os {
namespace {

ConvertResult FailureResult()
{
    return GetLastError() == ERROR_INSUFFICIENT_BUFFER ? ConvertResult::BufferTooSmall : ConvertResult::Failed;
}

}  // namespace

ConvertResult MultiByteToUtf16(CodePage page, const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                               uint32_t* produced)
{
    *produced = 0;
    if (inCount == 0) return ConvertResult::Ok;
    if (inCount > INT_MAX) return ConvertResult::Failed;
    // A zero capacity would ask the system for the needed size instead.
    if (outCapacity == 0) return ConvertResult::BufferTooSmall;
    const int capacity = outCapacity > INT_MAX ? INT_MAX : static_cast<int>(outCapacity);
    const int n = MultiByteToWideChar(static_cast<UINT>(page), 0, in, static_cast<int>(inCount),
                                      reinterpret_cast<wchar_t*>(out), capacity);
    if (n <= 0) return FailureResult();
    *produced = static_cast<uint32_t>(n);
    return ConvertResult::Ok;
}

ConvertResult Utf16ToUtf8(const char16_t* in, uint32_t inCount, char* out, uint32_t outCapacity, uint32_t* produced)
{
    *produced = 0;
    if (inCount == 0) return ConvertResult::Ok;
    if (inCount > INT_MAX) return ConvertResult::Failed;
    if (outCapacity == 0) return ConvertResult::BufferTooSmall;
    const int capacity = outCapacity > INT_MAX ? INT_MAX : static_cast<int>(outCapacity);
    const int n = WideCharToMultiByte(CP_UTF8, 0, reinterpret_cast<const wchar_t*>(in), static_cast<int>(inCount), out,
                                      capacity, nullptr, nullptr);
    if (n <= 0) return FailureResult();
    *produced = static_cast<uint32_t>(n);
    return ConvertResult::Ok;
}

}  // namespace os
