// Builds one NUL-terminated byte string by appending; used to lay out
// identifiers and other short texts without a heap allocation while they fit.
#pragma once
#include <cstdint>

#include "util/lbytebuffer.h"

class LTextBuilder {
public:
    virtual ~LTextBuilder() = default;
    // The NUL-terminated text; "" while nothing has been appended.
    virtual const char* Text() const = 0;
    // Empties the text and clears the failure mark; keeps heap storage for reuse.
    virtual void Reset() = 0;
    // Empties the text and clears the failure mark; releases heap storage.
    virtual void Clear() = 0;
    // Appends count bytes and returns the text. When no storage can be obtained
    // the append is dropped, the text stays as it was and the failure is marked.
    virtual const char* Append(const char* bytes, uint32_t count) = 0;

    // Appends a NUL-terminated text (null is read as "").
    const char* AppendText(const char* text);
    // Appends value in decimal, padded with leading zeros to at least width
    // digits: width 4 gives "0042", width 8 gives "00001234"; a value with more
    // digits than width is kept whole.
    const char* AppendZeroPadded(uint32_t value, uint32_t width);
};

class LStringBuilder : public LTextBuilder {
public:
    LStringBuilder() = default;
    ~LStringBuilder() override;

    LStringBuilder(const LStringBuilder&) = delete;
    LStringBuilder& operator=(const LStringBuilder&) = delete;

    const char* Text() const override;
    void Reset() override;
    void Clear() override;
    const char* Append(const char* bytes, uint32_t count) override;

    bool failed = false;
    uint32_t length = 0;
    LByteBuffer heapStorage;
    char inlineStorage[64] = {};

private:
    // Where the builder logic finds the inline storage; the text lives there
    // while length + 1 fits its capacity, and in heapStorage from then on.
    struct InlineDescriptor {
        uint32_t capacity;
        char* location;
    };
    InlineDescriptor Inline() const { return {sizeof(inlineStorage), const_cast<char*>(inlineStorage)}; }
};
