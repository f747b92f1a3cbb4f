/*
 * Turns a snapshot into the text the strict reader takes back. WriteSnapshot checks the frame
 * size, identifier and time first, so a refusal leaves `out` as it was. After that nothing can
 * fail: it clears `out` and appends the header, the optional fields and the rows of slots in the
 * order the format sets.
 */
#include <cstdio>

#include "common/utc_time.h"
#include "common/utf8.h"
#include "show/snapshot_text.h"

namespace bridge {
namespace show {

namespace {

constexpr size_t kRowValues = 16;

bool Fail(SnapshotError* error, const char* message)
{
    error->line = 0;
    error->message = message;
    return false;
}

bool InterfaceWord(const std::string& id)
{
    if (id.size() > kSnapshotInterfaceMax) return false;
    for (const char c : id) {
        // As a signed char, the bytes of a UTF-8 sequence would be negative and fall under the
        // 0x20 test.
        const auto b = static_cast<unsigned char>(c);
        if (b <= 0x20 || b == 0x7F || c == '#') return false;
    }
    return IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(id.data()), id.size());
}

void Append(std::string* out, const char* format, unsigned value)
{
    char text[32];  // the longest, "start-code: 255\n"
    const int n = std::snprintf(text, sizeof text, format, value);
    // snprintf returns the length it wanted, not what fitted, so the count is cut to the buffer
    // less its terminator.
    if (n > 0) out->append(text, static_cast<size_t>(n) < sizeof text ? static_cast<size_t>(n) : sizeof text - 1);
}

}  // namespace

bool WriteSnapshot(const Snapshot& snapshot, std::string* out, SnapshotError* error)
{
    const Frame& f = snapshot.frame;
    if (f.size == 0 || f.size > kFrameBytes) return Fail(error, "a snapshot holds a frame of 1 to 513 bytes");
    if (!InterfaceWord(snapshot.interfaceId)) {
        return Fail(error, "an interface identifier is one word of UTF-8 text of at most 64 bytes, without '#'");
    }
    char taken[kUtcTextBytes + 1];
    if (snapshot.hasTaken && !FormatUtc(snapshot.taken, taken)) {
        return Fail(error, "a snapshot's time is between 1970 and 9999");
    }
    out->clear();
    // Four bytes a slot and up to six a row: 512 slots give 160 + 2048 + 198 = 2406. Only an
    // estimate, since the string grows if need be.
    out->reserve(160 + 4 * (f.size - 1u) + 6 * (f.size / kRowValues + 1));
    out->append(kSnapshotFormat);
    Append(out, " %u\n", kSnapshotVersion);
    out->append("# One interface's output: its start code, then its slots, 16 a row, each row after the\n"
                "# number of its first slot. Slots not listed are 0.\n");
    if (!snapshot.interfaceId.empty()) out->append("interface: ").append(snapshot.interfaceId).append("\n");
    if (snapshot.hasTaken) out->append("taken: ").append(taken).append("\n");
    Append(out, "start-code: %u\n", f.bytes[0]);
    Append(out, "slots: %u\n", f.size - 1u);
    for (size_t slot = 1; slot < f.size; ++slot) {
        if ((slot - 1) % kRowValues == 0) Append(out, "%3u:", static_cast<unsigned>(slot));
        Append(out, " %3u", f.bytes[slot]);
        // The second test ends a short last row: with 20 slots, row 17 closes after slot 20.
        if (slot % kRowValues == 0 || slot + 1 == f.size) out->push_back('\n');
    }
    return true;
}

}  // namespace show
}  // namespace bridge
