// Immutable, reference-counted UTF-8 strings: device paths, instance IDs,
// identifiers. Shared by reference between objects and threads, never copied.
#pragma once
#include <atomic>
#include <cstdint>

class LString {
public:
    // The bytes up to the first zero byte, but no more than maxLength. Returns a
    // new string with count 0 (the caller puts it into an LStringRef at once),
    // or the shared empty string, unchanged, when no byte is taken or memory is
    // short. Never null.
    static LString* Create(const char* bytes, uint32_t maxLength);

    // The process-wide empty string. Its first count is never released, so no
    // sequence of references can destroy it.
    static LString* Empty();

    virtual ~LString();

    LString(const LString&) = delete;
    LString& operator=(const LString&) = delete;

    const char* Data() const { return data; }
    uint32_t Length() const { return length; }
    int32_t Count() const { return count.load(std::memory_order_relaxed); }

    void Acquire() { count.fetch_add(1, std::memory_order_relaxed); }
    // Deletes the string when the count before the decrement was 1 or less.
    void Release();

protected:
    // Takes ownership of ownedData, a malloc'ed block of length + 1 bytes ending
    // in a zero byte.
    LString(char* ownedData, uint32_t byteCount, int32_t initialCount = 0);

private:
    std::atomic<int32_t> count;
    char* data;
    uint32_t length;
};

// Holds one count on an LString, or nothing.
class LStringRef {
public:
    LStringRef() = default;
    explicit LStringRef(LString* string) : string_(string)
    {
        if (string_ != nullptr) string_->Acquire();
    }
    LStringRef(const LStringRef& other) : LStringRef(other.string_) {}
    LStringRef(LStringRef&& other) noexcept : string_(other.string_) { other.string_ = nullptr; }
    // NOLINTNEXTLINE(bugprone-unhandled-self-assignment,cert-oop54-cpp): safe by acquiring first (below)
    LStringRef& operator=(const LStringRef& other)
    {
        // Acquire before releasing: other may be this reference, or hold the
        // only other count on the same string.
        LString* incoming = other.string_;
        if (incoming != nullptr) incoming->Acquire();
        Reset();
        string_ = incoming;
        return *this;
    }
    LStringRef& operator=(LStringRef&& other) noexcept
    {
        if (this != &other) {
            Reset();
            string_ = other.string_;
            other.string_ = nullptr;
        }
        return *this;
    }
    ~LStringRef() { Reset(); }

    void Reset()
    {
        if (string_ != nullptr) string_->Release();
        string_ = nullptr;
    }

    LString* Get() const { return string_; }
    explicit operator bool() const { return string_ != nullptr; }
    // An empty reference reads as empty text.
    const char* Data() const { return string_ != nullptr ? string_->Data() : ""; }
    uint32_t Length() const { return string_ != nullptr ? string_->Length() : 0; }

private:
    LString* string_ = nullptr;
};
