/*
 * Parses the text of a snapshot line by line, and stops at the first fault with its line number
 * and a message. Each line goes through Line, which checks its characters, cuts the comment and
 * hands the rest to Header, Row or FieldLine by what has been seen and how it begins. The header
 * comes first, then the fields, then the rows, because rows are checked against the slot count as
 * they are read.
 */
#include <utility>

#include "common/utc_time.h"
#include "common/utf8.h"
#include "show/snapshot_text.h"

namespace bridge {
namespace show {

namespace {

constexpr size_t kQuoteMax = 24;  // bytes of the file's text quoted in a message

bool Space(char c) { return c == ' ' || c == '\t'; }
bool Digit(char c) { return c >= '0' && c <= '9'; }

std::string_view Trim(std::string_view s)
{
    while (!s.empty() && Space(s.front())) s.remove_prefix(1);
    while (!s.empty() && Space(s.back())) s.remove_suffix(1);
    return s;
}

std::string Quoted(std::string_view s)
{
    std::string q = "'";
    // With a two-byte character at bytes 23 and 24, the cut moves back from 24 to 23 and the
    // character is left out whole.
    size_t n = s.size() > kQuoteMax ? kQuoteMax : s.size();
    // Cut between whole characters: the message stays text.
    while (n < s.size() && n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    q.append(s.substr(0, n));
    if (n < s.size()) q.append("...");
    return q + "'";
}

// A whole number of decimal digits, capped: `big` beyond any range here.
bool Number(std::string_view s, uint32_t* value)
{
    if (s.empty()) return false;
    uint32_t v = 0;
    for (const char c : s) {
        if (!Digit(c)) return false;
        // Once v has seven digits the rest are only checked, not added, so it stays below 10000000
        // and cannot overflow: '12345678' gives 1234567.
        if (v < 1000000) v = v * 10 + static_cast<uint32_t>(c - '0');
    }
    *value = v;
    return true;
}

// From 1000000 on Number may have dropped digits, so the value is not one to print.
std::string NumberText(uint32_t v) { return v >= 1000000 ? std::string("a number that large") : std::to_string(v); }

// The values index kFieldNames and fieldLine_, so the names must stand in the same order; kFields
// is their count and also means no field.
enum Field { kInterface, kTaken, kStartCode, kSlots, kFields };
const char* const kFieldNames[kFields] = {"interface", "taken", "start-code", "slots"};

class Reader {
public:
    Reader(Snapshot* out, SnapshotError* error) : out_(out), error_(error) {}

    bool Read(std::string_view text);

private:
    bool Fail(const std::string& message)
    {
        error_->line = line_;
        error_->message = message;
        return false;
    }
    bool Line(std::string_view line);
    bool Header(std::string_view line);
    bool FieldLine(std::string_view line);
    bool Value(Field field, std::string_view value);
    bool Row(std::string_view line);

    Snapshot* out_;
    SnapshotError* error_;
    size_t line_ = 0;
    bool header_ = false;
    // 0 means not given yet, as lines count from 1; rowsFrom_ and slotLine_ use it the same way.
    size_t fieldLine_[kFields] = {};
    size_t rowsFrom_ = 0;  // the line of the first row
    // A file without a 'slots' field has all 512.
    uint32_t slots_ = kDmxSlots;
    uint8_t startCode_ = 0;
    uint32_t slotLine_[kDmxSlots] = {};
};

bool Reader::Read(std::string_view text)
{
    // A byte order mark, as some editors begin a UTF-8 file with.
    if (text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
    *out_ = Snapshot{};
    while (!text.empty()) {
        ++line_;
        const size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!Line(line)) return false;
    }
    // A file of blank lines and comments ends here too, since they never reach Header.
    if (!header_) {
        line_ = 1;
        return Fail("not a snapshot: the file is empty");
    }
    // Byte 0 of the frame is the start code, so 512 slots make a size of 513.
    out_->frame.size = static_cast<uint16_t>(slots_ + 1);
    out_->frame.bytes[0] = startCode_;
    return true;
}

bool Reader::Line(std::string_view line)
{
    // Checked over the whole line, comment included, and before any of it can be quoted in a
    // message.
    for (const char c : line) {
        const auto b = static_cast<unsigned char>(c);
        if ((b < 0x20 && c != '\t') || b == 0x7F) return Fail("a control character in the line");
    }
    if (!IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(line.data()), line.size())) {
        return Fail("the line is not UTF-8 text");
    }
    // A '#' begins a comment wherever it stands, even inside a value.
    line = Trim(line.substr(0, line.find('#')));
    if (line.empty()) return true;
    if (!header_) return Header(line);
    // No field name begins with a digit, so the first character decides.
    if (Digit(line.front())) return Row(line);
    return FieldLine(line);
}

bool Reader::Header(std::string_view line)
{
    const std::string expected = std::string(kSnapshotFormat) + " " + std::to_string(kSnapshotVersion);
    size_t gap = 0;
    while (gap < line.size() && !Space(line[gap])) ++gap;
    if (line.substr(0, gap) != kSnapshotFormat) {
        return Fail("not a snapshot: it must begin with '" + expected + "', not " + Quoted(line));
    }
    uint32_t version = 0;
    // Everything after the first word must be the number, so a further word on the line is
    // refused.
    if (!Number(Trim(line.substr(gap)), &version)) {
        return Fail("the format's version must be a number, not " + Quoted(Trim(line.substr(gap))));
    }
    if (version != kSnapshotVersion) {
        return Fail("version " + NumberText(version) + " of the snapshot format" +
                    (version > kSnapshotVersion ? " is newer than" : " is not") + " the version this program reads (" +
                    std::to_string(kSnapshotVersion) + ")");
    }
    header_ = true;
    return true;
}

bool Reader::FieldLine(std::string_view line)
{
    // Splits at the first colon only, so the colons in a time stay in the value. The key is not
    // trimmed: 'slots : 5' is refused.
    const size_t colon = line.find(':');
    const std::string_view key = colon == std::string_view::npos ? line : line.substr(0, colon);
    Field field = kFields;
    for (int f = 0; f < kFields; ++f) {
        if (key == kFieldNames[f]) field = static_cast<Field>(f);
    }
    if (colon == std::string_view::npos || field == kFields) {
        return Fail("not a field (interface, taken, start-code, slots) or a row of slots: " + Quoted(line));
    }
    // A 'slots' field after rows could leave values beyond the new count.
    if (rowsFrom_ != 0) {
        return Fail("'" + std::string(key) + "' after the slots (from line " + std::to_string(rowsFrom_) +
                    "): the fields come first");
    }
    if (fieldLine_[field] != 0) {
        return Fail("'" + std::string(key) + "' is given twice (first on line " + std::to_string(fieldLine_[field]) +
                    ")");
    }
    fieldLine_[field] = line_;
    const std::string_view value = Trim(line.substr(colon + 1));
    if (value.empty()) return Fail("'" + std::string(key) + "' has no value");
    return Value(field, value);
}

bool Reader::Value(Field field, std::string_view value)
{
    uint32_t n = 0;
    switch (field) {
    case kInterface:
        if (value.size() > kSnapshotInterfaceMax) return Fail("the interface's identifier has at most 64 bytes");
        for (const char c : value) {
            if (Space(c)) return Fail("the interface's identifier is one word, not " + Quoted(value));
        }
        out_->interfaceId.assign(value);
        return true;
    case kTaken:
        if (!ParseUtc(value, &out_->taken)) {
            return Fail("'taken' is a UTC time as YYYY-MM-DDTHH:MM:SSZ, not " + Quoted(value));
        }
        out_->hasTaken = true;
        return true;
    case kStartCode:
        if (!Number(value, &n)) return Fail("'start-code' is a number, not " + Quoted(value));
        if (n > 255) return Fail("start code " + NumberText(n) + " is out of range (0-255)");
        startCode_ = static_cast<uint8_t>(n);
        return true;
    case kSlots:
        if (!Number(value, &n)) return Fail("'slots' is a number, not " + Quoted(value));
        if (n > kDmxSlots) return Fail("'slots' " + NumberText(n) + " is out of range (0-512)");
        slots_ = n;
        return true;
    case kFields: break;
    }
    return Fail("not a field");
}

bool Reader::Row(std::string_view line)
{
    if (rowsFrom_ == 0) rowsFrom_ = line_;
    const size_t colon = line.find(':');
    uint32_t slot = 0;
    if (colon == std::string_view::npos || !Number(Trim(line.substr(0, colon)), &slot)) {
        return Fail("a row of slots is the first slot's number, ':' and values, not " + Quoted(line));
    }
    const std::string range =
        slots_ == 0 ? std::string("(the snapshot has no slots)") : "(1-" + std::to_string(slots_) + ")";
    if (slot < 1 || slot > slots_) return Fail("slot " + NumberText(slot) + " is out of range " + range);
    std::string_view rest = Trim(line.substr(colon + 1));
    if (rest.empty()) return Fail("the row of slot " + std::to_string(slot) + " has no values");
    // Values fill the slots upwards from the row's number: '10: 1 2 3' sets slots 10, 11 and 12.
    while (!rest.empty()) {
        size_t end = 0;
        while (end < rest.size() && !Space(rest[end])) ++end;
        const std::string_view word = rest.substr(0, end);
        rest = Trim(rest.substr(end));
        uint32_t value = 0;
        if (!Number(word, &value)) return Fail(Quoted(word) + " is not a value (0-255)");
        // Tested again for each value, as slot moves on: with 12 slots, '11: 5 6 7' fails at slot
        // 13.
        if (slot > slots_) return Fail("slot " + NumberText(slot) + " is out of range " + range);
        if (value > 255) {
            return Fail("value " + NumberText(value) + " of slot " + std::to_string(slot) + " is out of range (0-255)");
        }
        // Rows may come in any order but not overlap: after '1: 0 0 0', '3: 0' is refused although
        // the value is the same.
        if (slotLine_[slot - 1] != 0) {
            return Fail("slot " + std::to_string(slot) + " is given twice (first on line " +
                        std::to_string(slotLine_[slot - 1]) + ")");
        }
        slotLine_[slot - 1] = static_cast<uint32_t>(line_);
        // Slot n is byte n, after the start code, while slotLine_ counts from 0.
        out_->frame.bytes[slot] = static_cast<uint8_t>(value);
        ++slot;
    }
    return true;
}

}  // namespace

bool ReadSnapshot(std::string_view text, Snapshot* out, SnapshotError* error)
{
    // Nothing of a file that is refused reaches `out`.
    Snapshot read;
    Reader reader(&read, error);
    // On failure the error has the line and the message; on success it is not touched.
    if (!reader.Read(text)) return false;
    *out = std::move(read);
    return true;
}

}  // namespace show
}  // namespace bridge
