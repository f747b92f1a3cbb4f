#include "util/lstring.h"

#include <cstdlib>
#include <cstring>
#include <new>

namespace {
char kEmptyText[1] = {0};
}  // namespace

LString::LString(char* ownedData, uint32_t byteCount, int32_t initialCount)
    : count(initialCount), data(ownedData), length(byteCount)
{
}

LString::~LString()
{
    if (data != kEmptyText) std::free(data);
}

void LString::Release()
{
    if (count.fetch_sub(1, std::memory_order_acq_rel) <= 1) delete this;
}

LString* LString::Empty()
{
    // Built in raw static storage, which has no destructor to run at exit;
    // the function-local static makes the first use safe from any thread.
    static LString* const empty = [] {
        alignas(LString) static unsigned char storage[sizeof(LString)];
        return new (storage) LString(kEmptyText, 0, 1);
    }();
    return empty;
}

LString* LString::Create(const char* bytes, uint32_t maxLength)
{
    uint32_t n = 0;
    if (bytes != nullptr) {
        while (n < maxLength && bytes[n] != '\0') ++n;
    }
    if (n == 0) return Empty();
    char* block = static_cast<char*>(std::malloc(static_cast<size_t>(n) + 1));
    if (block == nullptr) return Empty();
    std::memcpy(block, bytes, n);
    block[n] = '\0';
    LString* string = new (std::nothrow) LString(block, n);
    if (string == nullptr) {
        std::free(block);
        return Empty();
    }
    return string;
}
