/*
 * Turns the text of SLOT=VALUE assignments into slot values in a Scene. A line is cut into words,
 * each word is split at its first equals sign, both halves are checked, and only then is the scene
 * written; Frame copies the result out with the start code in front. Assignments apply in order,
 * so a later one overrides an earlier one for the same slot.
 */
#include "slot_parser.h"

#include <cerrno>
#include <cstdlib>

namespace vexacli {

namespace {

// A whole decimal number in [low, high]; no sign, no blanks.
bool ParseNumber(const std::string& text, long low, long high, long* value)
{
    // Nine digits at most, so even 999999999 fits a 32-bit long and strtol cannot overflow;
    // leading zeros count towards the nine.
    if (text.empty() || text.size() > 9) return false;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
    }
    const long n = std::strtol(text.c_str(), nullptr, 10);
    if (n < low || n > high) return false;
    *value = n;
    return true;
}

// "0".."255", or a percentage "0%".."100%" with up to one decimal place
// (50% is 128: the nearest of 0..255).
bool ParseValue(const std::string& text, uint8_t* value)
{
    if (!text.empty() && text.back() == '%') {
        const std::string number = text.substr(0, text.size() - 1);
        const size_t dot = number.find('.');
        long whole = 0;
        long tenths = 0;
        if (dot == std::string::npos) {
            if (!ParseNumber(number, 0, 100, &whole)) return false;
        } else {
            if (!ParseNumber(number.substr(0, dot), 0, 100, &whole)) return false;
            // Exactly one digit after the dot: 12.5 has size 4 and dot 2, a difference of 2; 12.05
            // gives 3 and is refused, or its 05 would be read as five tenths.
            if (!ParseNumber(number.substr(dot + 1), 0, 9, &tenths) || number.size() - dot != 2) return false;
        }
        // Counting in tenths of a percent keeps the sum in integers, with 500 added to round: 50%
        // is 500, and (500 * 255 + 500) / 1000 = 128. The test below stops 100.5%, which passes
        // both checks above and gives 1005.
        const long perMille = whole * 10 + tenths;
        if (perMille > 1000) return false;
        *value = static_cast<uint8_t>((perMille * 255 + 500) / 1000);
        return true;
    }
    long n = 0;
    if (!ParseNumber(text, 0, 255, &n)) return false;
    *value = static_cast<uint8_t>(n);
    return true;
}

}  // namespace

std::vector<uint8_t> Scene::Frame() const
{
    std::vector<uint8_t> frame(static_cast<size_t>(length) + 1);
    frame[0] = startCode;
    for (int i = 0; i < length; ++i) frame[static_cast<size_t>(i) + 1] = slots[i];
    return frame;
}

bool ApplyAssignment(const std::string& text, Scene* scene, std::string* error)
{
    const size_t equals = text.find('=');
    if (equals == std::string::npos) {
        *error = "'" + text + "' is not SLOT=VALUE (e.g. 1=255, 1-512=0, 10=50%)";
        return false;
    }
    const std::string slots = text.substr(0, equals);
    const std::string valueText = text.substr(equals + 1);
    long first = 0;
    long last = 0;
    const size_t dash = slots.find('-');
    const bool range = dash != std::string::npos;
    if (range ? !(ParseNumber(slots.substr(0, dash), 1, kSlotCount, &first) &&
                  ParseNumber(slots.substr(dash + 1), 1, kSlotCount, &last))
              : !ParseNumber(slots, 1, kSlotCount, &first)) {
        *error = "'" + text + "': slots are 1 to 512 (a range as FIRST-LAST)";
        return false;
    }
    if (!range) last = first;
    if (last < first) {
        *error = "'" + text + "': the range runs backwards (write it as " + std::to_string(last) + "-" +
                 std::to_string(first) + ")";
        return false;
    }
    uint8_t value = 0;
    if (!ParseValue(valueText, &value)) {
        *error = "'" + text + "': values are 0 to 255 or a percentage 0% to 100%";
        return false;
    }
    // Reached only when everything has parsed, so a refused assignment leaves the scene as it was.
    // The length only grows: 10=1 and then 5=0 leaves it at 10.
    for (long slot = first; slot <= last; ++slot) scene->slots[slot - 1] = value;
    if (last > scene->length) scene->length = static_cast<int>(last);
    return true;
}

// When this returns false, the words before the bad one stay applied. A blank or comment-only line
// is accepted and changes nothing.
bool ApplyAssignmentLine(const std::string& text, Scene* scene, std::string* error)
{
    const std::string line = text.substr(0, text.find('#'));
    size_t at = 0;
    while (at < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r", at);
        if (start == std::string::npos) break;
        size_t end = line.find_first_of(" \t\r", start);
        if (end == std::string::npos) end = line.size();
        if (!ApplyAssignment(line.substr(start, end - start), scene, error)) return false;
        at = end;
    }
    return true;
}

bool ParseByte(const std::string& text, uint8_t* value)
{
    // strtol would turn empty text into 0 with end on the terminator, and it would pass as a valid
    // byte.
    if (text.empty()) return false;
    errno = 0;
    char* end = nullptr;
    // Decimal, or hexadecimal after 0x; never octal (010 is ten).
    const bool hex = text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
    const long n = std::strtol(text.c_str() + (hex ? 2 : 0), &end, hex ? 16 : 10);
    if (errno != 0 || end == nullptr || *end != '\0' || n < 0 || n > 255 || text[0] == '-' || text[0] == '+')
        return false;
    *value = static_cast<uint8_t>(n);
    return true;
}

}  // namespace vexacli
