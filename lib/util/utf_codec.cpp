/*
 * Converts between UTF-8 and UTF-16 in both directions without allocating: the caller supplies the
 * output array and its capacity in units. Each direction walks the input once, turns one character
 * at a time into a code point and passes the resulting units to a Sink. Malformed UTF-8 and
 * unpaired surrogates become U+FFFD instead of an error, which leaves lack of room as the only
 * failure. The first overflow ends the loop, and Finish then reports BufferTooSmall.
 */
#include "util/utf_codec.h"

using os::ConvertResult;

namespace {

constexpr char16_t kReplacement = 0xFFFD;

bool IsContinuation(uint8_t byte) { return (byte & 0xC0) == 0x80; }

// Number of continuation bytes a lead byte announces; 0 for a byte that cannot
// start a multi-byte character.
uint32_t TrailCount(uint8_t lead)
{
    // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII, and leads
    // above 0xF4 because they would exceed U+10FFFF.
    if (lead >= 0xC2 && lead <= 0xDF) return 1;
    if (lead >= 0xE0 && lead <= 0xEF) return 2;
    if (lead >= 0xF0 && lead <= 0xF4) return 3;
    return 0;
}

// The second byte is where overlong forms, encoded surrogates and values above
// U+10FFFF show themselves.
bool SecondByteAllowed(uint8_t lead, uint8_t second)
{
    // For example, 0xED 0xA0 would begin U+D800, a surrogate, and 0xE0 0x80 would begin a value
    // that fits in fewer bytes. Expects a second byte already known to be a continuation byte.
    switch (lead) {
    case 0xE0: return second >= 0xA0;
    case 0xED: return second <= 0x9F;
    case 0xF0: return second >= 0x90;
    case 0xF4: return second <= 0x8F;
    default: return true;
    }
}

// Collects the output units; remembers an overflow instead of writing past the end.
template <typename Unit>
struct Sink {
    Unit* out;
    uint32_t capacity;
    uint32_t count = 0;
    bool overflow = false;

    void Put(uint32_t unit)
    {
        if (count == capacity) {
            overflow = true;
            return;
        }
        out[count++] = static_cast<Unit>(unit);
    }
    // Units that belong together go in whole or not at all.
    bool Room(uint32_t units)
    {
        // count never exceeds capacity, so the subtraction cannot wrap.
        if (capacity - count >= units) return true;
        overflow = true;
        return false;
    }
    // After an overflow the units already written stay in out, but produced is 0, so the output
    // must not be used and the conversion has to start again with more room.
    ConvertResult Finish(uint32_t* produced) const
    {
        *produced = overflow ? 0 : count;
        return overflow ? ConvertResult::BufferTooSmall : ConvertResult::Ok;
    }
};

}  // namespace

ConvertResult DecodeUtf8ToUtf16(const char* in, uint32_t inCount, char16_t* out, uint32_t outCapacity,
                                uint32_t* produced)
{
    const auto* bytes = reinterpret_cast<const uint8_t*>(in);
    Sink<char16_t> sink{out, outCapacity};
    uint32_t i = 0;
    while (i < inCount && !sink.overflow) {
        const uint8_t lead = bytes[i];
        if (lead < 0x80) {
            sink.Put(lead);
            ++i;
            continue;
        }
        const uint32_t trail = TrailCount(lead);
        if (trail == 0) {
            sink.Put(kReplacement);
            ++i;
            continue;
        }
        // A sequence cut short (by another byte or by the end of the input)
        // becomes one U+FFFD, and whatever follows is decoded on its own.
        uint32_t next = i + 1;
        if (next == inCount || !IsContinuation(bytes[next])) {
            sink.Put(kReplacement);
            i = next;
            continue;
        }
        // The shift leaves just the payload bits of the lead: mask 0x1F for one trailing byte,
        // 0x0F for two, 0x07 for three. 0xE2 therefore contributes 2.
        uint32_t value = (lead & (0x3Fu >> trail));
        const uint8_t second = bytes[next++];
        value = (value << 6) | (second & 0x3Fu);
        // Both bytes are consumed for a single U+FFFD; any continuation bytes after them are then
        // replaced one by one.
        if (!SecondByteAllowed(lead, second)) {
            sink.Put(kReplacement);
            i = next;
            continue;
        }
        bool complete = true;
        // Starts at 1 because the second byte is already in value. A byte that does not continue
        // the sequence is not consumed, so it is decoded afresh in the next round.
        for (uint32_t k = 1; k < trail; ++k) {
            if (next == inCount || !IsContinuation(bytes[next])) {
                complete = false;
                break;
            }
            value = (value << 6) | (bytes[next++] & 0x3Fu);
        }
        i = next;
        if (!complete) {
            sink.Put(kReplacement);
        } else if (value < 0x10000) {
            sink.Put(value);
        } else if (sink.Room(2)) {
            // U+1F600 becomes 0xF600 here; its upper ten bits, 0x3D, give 0xD83D and its lower
            // ten, 0x200, give 0xDE00.
            value -= 0x10000;
            sink.Put(0xD800 | (value >> 10));
            sink.Put(0xDC00 | (value & 0x3FF));
        }
    }
    return sink.Finish(produced);
}

ConvertResult EncodeUtf16ToUtf8(const char16_t* in, uint32_t inCount, char* out, uint32_t outCapacity,
                                uint32_t* produced)
{
    Sink<char> sink{out, outCapacity};
    uint32_t i = 0;
    while (i < inCount && !sink.overflow) {
        uint32_t value = in[i++];
        if (value >= 0xD800 && value <= 0xDFFF) {
            // A pair is a high surrogate directly followed by a low one. The i < inCount test
            // keeps a high surrogate at the end of the input from reading past it.
            const bool pair = value <= 0xDBFF && i < inCount && in[i] >= 0xDC00 && in[i] <= 0xDFFF;
            if (pair) {
                // The inverse of the split in the decoder: 0xD83D 0xDE00 gives 0x10000 + 0xF400 +
                // 0x200, which is U+1F600. The low surrogate is consumed here as well.
                value = 0x10000 + ((value - 0xD800) << 10) + (in[i++] - 0xDC00);
            } else {
                value = kReplacement;
            }
        }
        if (value < 0x80) {
            sink.Put(value);
        } else if (value < 0x800) {
            if (!sink.Room(2)) break;
            sink.Put(0xC0 | (value >> 6));
            sink.Put(0x80 | (value & 0x3F));
        } else if (value < 0x10000) {
            // Room is asked for the whole character first, so the output never ends in the middle
            // of one. U+20AC, for example, becomes 0xE2 0x82 0xAC.
            if (!sink.Room(3)) break;
            sink.Put(0xE0 | (value >> 12));
            sink.Put(0x80 | ((value >> 6) & 0x3F));
            sink.Put(0x80 | (value & 0x3F));
        } else {
            if (!sink.Room(4)) break;
            sink.Put(0xF0 | (value >> 18));
            sink.Put(0x80 | ((value >> 12) & 0x3F));
            sink.Put(0x80 | ((value >> 6) & 0x3F));
            sink.Put(0x80 | (value & 0x3F));
        }
    }
    return sink.Finish(produced);
}
