/*
 * Turns a universe's frame into a compact record and back. Encoding a change compares two frames,
 * gathers the differing bytes into runs and picks the record type from the size and the run count,
 * while a key record is packed from one frame alone. Reading moves a pointer through the bytes and
 * checks each length before copying. Sizes carry over from record to record, so records must be
 * read in the order they were written.
 */
#include "show/records.h"

#include <cstring>

#include "show/varint.h"

namespace bridge {
namespace show {
namespace {

// Changed bytes closer than this to the run before join it: two bytes of
// gap cost what a new run's gap and length would.
constexpr size_t kJoinGap = 2;
// Equal bytes worth a repeat item in a key record.
constexpr size_t kMinRepeat = 3;

struct Run {
    uint16_t start;
    uint16_t length;
};

// The type takes the low two bits, so delta must stay within kMaxRecordDelta or its top bits are
// lost. Delta 5 with type Key (3) gives 23, which ReadRecord splits back into 23 & 3 = 3 and 23 >>
// 2 = 5.
size_t PutHead(uint8_t* out, uint32_t delta, RecordType type, uint32_t universe)
{
    size_t n = PutVarint(out, (delta << 2) | static_cast<uint32_t>(type));
    return n + PutVarint(out + n, universe);
}

// Only bytes below the new size are compared. When the frame grew, the old one must hold zeros
// there, so that each new nonzero byte counts as a change.
size_t FindRuns(const Frame& before, const Frame& after, Run* runs)
{
    size_t count = 0;
    for (size_t i = 0; i < after.size; ++i) {
        if (before.bytes[i] == after.bytes[i]) continue;
        // With a run covering only byte 10, a change at 13 leaves a gap of 13 - 11 = 2 and joins,
        // making the length 4; a change at 14 starts a new run.
        if (count != 0 && i - (runs[count - 1].start + runs[count - 1].length) <= kJoinGap) {
            runs[count - 1].length = static_cast<uint16_t>(i + 1 - runs[count - 1].start);
        } else {
            runs[count++] = Run{static_cast<uint16_t>(i), 1};
        }
    }
    return count;
}

size_t PutRuns(uint8_t* out, const Frame& after, const Run* runs, size_t count, bool withCount)
{
    size_t n = withCount ? PutVarint(out, static_cast<uint32_t>(count)) : 0;
    size_t end = 0;
    for (size_t r = 0; r < count; ++r) {
        // The gap counts from the end of the run before, or from byte 0 for the first run, which
        // is how ReadRuns adds it up.
        n += PutVarint(out + n, static_cast<uint32_t>(runs[r].start - end));
        n += PutVarint(out + n, runs[r].length);
        std::memcpy(out + n, after.bytes + runs[r].start, runs[r].length);
        n += runs[r].length;
        end = runs[r].start + runs[r].length;
    }
    return n;
}

bool ReadRuns(const uint8_t** p, const uint8_t* end, uint32_t count, size_t size, Frame* frame)
{
    size_t position = 0;
    for (uint32_t r = 0; r < count; ++r) {
        uint32_t gap = 0;
        uint32_t length = 0;
        if (!GetVarint(p, end, &gap) || !GetVarint(p, end, &length)) return false;
        // The tests run in this order so that no unsigned subtraction wraps. At position 500 of
        // 512, gap 10 and length 3 fail because 500 > 499. Refusing empty runs also makes each run
        // advance, so a huge count soon fails.
        if (length == 0 || gap > size || length > size - gap || position > size - gap - length) return false;
        position += gap;
        if (static_cast<size_t>(end - *p) < length) return false;
        if (frame != nullptr) std::memcpy(frame->bytes + position, *p, length);
        *p += length;
        position += length;
    }
    return true;
}

// An item's low bit marks a repeat and the rest is its byte count: 7 means one byte repeated three
// times, 6 means three literal bytes. A size of 0 needs no items.
bool ReadKeyItems(const uint8_t** p, const uint8_t* end, size_t size, Frame* frame)
{
    size_t position = 0;
    while (position < size) {
        uint32_t item = 0;
        if (!GetVarint(p, end, &item)) return false;
        const size_t count = item >> 1;
        if (count == 0 || count > size - position) return false;
        const size_t take = (item & 1) ? 1 : count;
        if (static_cast<size_t>(end - *p) < take) return false;
        if (frame != nullptr) {
            if (item & 1) {
                std::memset(frame->bytes + position, **p, count);
            } else {
                std::memcpy(frame->bytes + position, *p, count);
            }
        }
        *p += take;
        position += count;
    }
    return true;
}

// A new size: the bytes past it are zeros again.
void Resize(Frame* frame, size_t size)
{
    if (size < frame->size) std::memset(frame->bytes + size, 0, frame->size - size);
    frame->size = static_cast<uint16_t>(size);
}

}  // namespace

size_t EncodeChange(uint8_t* out, uint32_t delta, uint32_t universe, const Frame& before, const Frame& after)
{
    // Separate runs have at least three equal bytes between them, so this array has room to spare.
    Run runs[kFrameBytes / 2 + 1];
    const size_t count = FindRuns(before, after, runs);
    // A resize is written even with no runs, since a frame may shrink without a change in the
    // bytes it keeps.
    if (after.size != before.size) {
        size_t n = PutHead(out, delta, RecordType::Resized, universe);
        n += PutVarint(out + n, after.size);
        return n + PutRuns(out + n, after, runs, count, true);
    }
    if (count == 0) return 0;
    const RecordType type = count == 1 ? RecordType::OneRun : RecordType::Runs;
    const size_t n = PutHead(out, delta, type, universe);
    return n + PutRuns(out + n, after, runs, count, count != 1);
}

size_t EncodeKey(uint8_t* out, uint32_t delta, uint32_t universe, const Frame& frame)
{
    size_t n = PutHead(out, delta, RecordType::Key, universe);
    n += PutVarint(out + n, frame.size);
    size_t literal = 0;  // where the pending literal item starts
    size_t i = 0;
    // Writes the bytes from `literal` up to `upTo` as one item. Nothing is written when there are
    // none, because the reader refuses an item of count 0.
    auto flush = [&](size_t upTo) {
        if (upTo == literal) return;
        n += PutVarint(out + n, static_cast<uint32_t>((upTo - literal) << 1));
        std::memcpy(out + n, frame.bytes + literal, upTo - literal);
        n += upTo - literal;
    };
    while (i < frame.size) {
        size_t same = 1;
        while (i + same < frame.size && frame.bytes[i + same] == frame.bytes[i]) ++same;
        // Shorter repeats stay in the pending literal. For 5 6 0 0 0 0, the flush writes item 4
        // with bytes 5 6, then item 9 with byte 0.
        if (same >= kMinRepeat) {
            flush(i);
            n += PutVarint(out + n, static_cast<uint32_t>((same << 1) | 1));
            out[n++] = frame.bytes[i];
            literal = i + same;
        }
        i += same;
    }
    flush(frame.size);
    return n;
}

bool ReadRecord(const uint8_t** p, const uint8_t* end, size_t universes, uint16_t* sizes, Frame* frames,
                RecordHead* head)
{
    uint32_t first = 0;
    uint32_t universe = 0;
    if (!GetVarint(p, end, &first) || !GetVarint(p, end, &universe) || universe >= universes) return false;
    head->type = static_cast<RecordType>(first & 3);
    head->delta = first >> 2;
    head->universe = universe;
    Frame* frame = frames != nullptr ? &frames[universe] : nullptr;
    // Records without a size of their own use the one left by the universe's record before.
    uint32_t size = sizes[universe];
    if (head->type == RecordType::Resized || head->type == RecordType::Key) {
        if (!GetVarint(p, end, &size) || size > kFrameBytes) return false;
    }
    bool ok = false;
    if (head->type == RecordType::Key) {
        // Clearing first keeps zeros past the new size when the key frame is shorter than the old
        // one.
        if (frame != nullptr) Resize(frame, 0);
        ok = ReadKeyItems(p, end, size, frame);
    } else {
        uint32_t runs = 1;
        if (head->type != RecordType::OneRun && !GetVarint(p, end, &runs)) return false;
        // A record that changes nothing is never written.
        if (runs == 0 && (head->type != RecordType::Resized || size == sizes[universe])) return false;
        if (frame != nullptr) Resize(frame, size);
        ok = ReadRuns(p, end, runs, size, frame);
    }
    // On failure `sizes` is unchanged, but a given frame may already be partly overwritten.
    if (!ok) return false;
    if (frame != nullptr) frame->size = static_cast<uint16_t>(size);
    sizes[universe] = static_cast<uint16_t>(size);
    return true;
}

}  // namespace show
}  // namespace bridge
