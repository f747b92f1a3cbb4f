/*
 * Picks the ids and the serial out of UTF-16 device texts by plain scanning, with no allocation
 * and no shared state. FindUsbIds and UsbInstanceSerial both compare through MatchesAt, which
 * checks the length before it reads a unit, so the texts need no terminator. Results are written
 * only once every check has passed.
 */
#include "os/usb_instance_text.h"

namespace os {

namespace {

char16_t Upper(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - u'a' + u'A') : c; }

int HexValue(char16_t c)
{
    if (c >= u'0' && c <= u'9') return c - u'0';
    const char16_t u = Upper(c);
    if (u >= u'A' && u <= u'F') return u - u'A' + 10;
    return -1;
}

// True when the units at text[at..] spell word (upper-case ASCII), in any case.
bool MatchesAt(const char16_t* text, uint32_t length, uint32_t at, const char* word)
{
    for (uint32_t i = 0; word[i] != 0; ++i) {
        if (at + i >= length || Upper(text[at + i]) != static_cast<char16_t>(word[i])) return false;
    }
    return true;
}

// Four hexadecimal digits at text[at..], not followed by a fifth.
bool ReadHex4(const char16_t* text, uint32_t length, uint32_t at, uint16_t* value)
{
    if (at + 4 > length) return false;
    uint32_t v = 0;
    for (uint32_t i = 0; i < 4; ++i) {
        const int digit = HexValue(text[at + i]);
        if (digit < 0) return false;
        v = v * 16 + static_cast<uint32_t>(digit);
    }
    // A longer digit run is refused, not cut short: 12345 does not read as 1234.
    if (at + 4 < length && HexValue(text[at + 4]) >= 0) return false;
    *value = static_cast<uint16_t>(v);
    return true;
}

}  // namespace

bool FindUsbIds(const char16_t* text, uint32_t length, uint16_t* vendorId, uint16_t* productId)
{
    if (text == nullptr) return false;
    for (uint32_t at = 0; at < length; ++at) {
        if (!MatchesAt(text, length, at, "VID_")) continue;
        uint16_t vendor = 0;
        uint16_t product = 0;
        // Offsets from the match: "VID_" takes 4 units and its digits end at 8, then "&PID_" takes
        // 5, so the product digits start at 13. The locals keep the caller's ids untouched when
        // only the vendor half parses.
        if (ReadHex4(text, length, at + 4, &vendor) && MatchesAt(text, length, at + 8, "&PID_") &&
            ReadHex4(text, length, at + 13, &product)) {
            *vendorId = vendor;
            *productId = product;
            return true;
        }
    }
    return false;
}

bool UsbInstanceSerial(const char16_t* id, uint32_t length, uint32_t* start, uint32_t* count)
{
    if (id == nullptr) return false;
    uint32_t separators[2] = {0, 0};
    uint32_t found = 0;
    for (uint32_t i = 0; i < length; ++i) {
        // A zero unit within the given length rejects the whole ID.
        if (id[i] == 0) return false;
        if (id[i] != u'\\') continue;
        if (found == 2) return false;  // more than three components
        separators[found++] = i;
    }
    // MatchesAt tests only a prefix, so the first separator must also be at index 3; otherwise a
    // longer first component such as USBSTOR would pass.
    if (found != 2 || separators[0] != 3 || !MatchesAt(id, length, 0, "USB")) return false;
    for (uint32_t i = separators[0] + 1; i < separators[1]; ++i) {
        // Passing the second separator as the length keeps a match from running into the last
        // component.
        if (MatchesAt(id, separators[1], i, "&MI_")) return false;
    }
    // For USB\VID_1234&PID_5678\A1 the separators are at 3 and 21, so first is 22 and, with length
    // 24, the count is 2.
    const uint32_t first = separators[1] + 1;
    if (first >= length) return false;
    for (uint32_t i = first; i < length; ++i) {
        if (id[i] == u'&') return false;
    }
    *start = first;
    *count = length - first;
    return true;
}

}  // namespace os
