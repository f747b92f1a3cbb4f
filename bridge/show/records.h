// The records of a block: what one universe's frame became, as the runs of
// bytes that changed since its frame before (a chase on a few slots costs a
// few bytes), or whole (a key record: runs of equal bytes given once, so the
// still slots of a key frame cost almost nothing). Pure functions over byte
// buffers; the reader checks a whole block with the same code that later
// applies it, so what it checked is what it gives.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/frame.h"
#include "show/show_format.h"

namespace bridge {
namespace show {

// The most bytes one record takes, of either kind: its head (two integers),
// a size, a run count and the frame's 513 bytes with the items' or runs'
// integers. Runs closer than three bytes join, and only three or more equal
// bytes make a repeat item, so neither adds more than a few bytes to a frame.
constexpr size_t kMaxRecordBytes = 600;

// The record of `after` following `before` for universe `universe`, `delta`
// ticks after the record before it (at most kMaxRecordDelta). Both frames
// must hold zeros past their size. Returns its length, 0 when nothing changed.
size_t EncodeChange(uint8_t* out, uint32_t delta, uint32_t universe, const Frame& before, const Frame& after);

// The key record of `frame` (zeros past its size).
size_t EncodeKey(uint8_t* out, uint32_t delta, uint32_t universe, const Frame& frame);

struct RecordHead {
    RecordType type = RecordType::OneRun;
    uint32_t delta = 0;
    uint32_t universe = 0;
};

// Reads the record at *p (before `end`) for a show of `universes` universes
// whose frame sizes are `sizes` (updated). With `frames`, the record is also
// applied to its universe's frame, which keeps zeros past its size. False, with
// *p then anywhere, when the record breaks the format's rules: a universe out
// of range, a size above 513, a run past the frame, a key record's items not
// covering exactly its frame, an integer cut short.
bool ReadRecord(const uint8_t** p, const uint8_t* end, size_t universes, uint16_t* sizes, Frame* frames,
                RecordHead* head);

}  // namespace show
}  // namespace bridge
