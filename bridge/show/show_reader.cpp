/*
 * Turns the bytes of a show into frames, one record for each call that gives one. Next decodes
 * another record of the entered block, or examines the bytes at position_, weighs the block's
 * sequence number and flags, checks it and enters it. Checking and decoding both use sizes_, so it
 * is set back to the sizes of frames_ between the two. Open must succeed first; Rewind and
 * SeekToKeyFrameBefore drop what is left of the entered block and clear a stop, so reading can
 * begin again after an end.
 */
#include "show/show_reader.h"

#include <cstring>

#include "show/records.h"

namespace bridge {
namespace show {

const char* ToText(ReadResult result)
{
    switch (result) {
    case ReadResult::Frame: return "a frame";
    case ReadResult::Skipped: return "a damaged block was skipped; the show goes on from its next key frame";
    case ReadResult::End: return "the end of the show";
    case ReadResult::EndTorn: return "the file was cut inside its last block; the show ends at the block before";
    case ReadResult::EndUnfinished: return "the show ends without its end: its recording was stopped abruptly";
    case ReadResult::NotOpen: return "no show is open";
    case ReadResult::Count: break;
    }
    return "unknown result";
}

OpenResult ShowReader::Open(const uint8_t* data, size_t size)
{
    // Cleared first, so a header that is refused leaves the reader closed, even if a show was open
    // before.
    open_ = false;
    const OpenResult result = DecodeHeader(data, size, &info_, &universes_);
    if (result != OpenResult::Ok) return result;
    data_ = data;
    size_ = size;
    frames_.reset(new Frame[info_.universeCount]);
    sizes_.reset(new uint16_t[info_.universeCount]);
    open_ = true;
    counters_ = ReaderCounters{};
    Rewind();
    return OpenResult::Ok;
}

void ShowReader::Restart(size_t offset)
{
    position_ = offset;
    needKey_ = false;
    passedOver_ = false;
    recordsLeft_ = 0;
    stopped_ = false;
    endTime_ = 0;
}

void ShowReader::Rewind()
{
    if (!open_) return;
    for (size_t u = 0; u < info_.universeCount; ++u) frames_[u] = Frame{};
    Restart(info_.headerBytes);
    expected_ = 0;
    previousEnd_ = 0;
}

ReadResult ShowReader::PassOver()
{
    // From here on only a key block or the end block is usable, since the lost records may have
    // changed any universe.
    needKey_ = true;
    passedOver_ = true;
    ++counters_.damaged;
    return ReadResult::Skipped;
}

ReadResult ShowReader::Stop(ReadResult result)
{
    stopped_ = true;
    stop_ = result;
    return result;
}

// The block's records against the rules, over the frame sizes as they stand
// (a key block sets every size before anything else uses one).
bool ShowReader::CheckBlock(const BlockView& b)
{
    if ((b.flags & ~kBlockFlagsKnown) != 0 || b.reserved != 0 || b.start < previousEnd_) return false;
    // The second test catches a start so near the top of Ticks that adding the span wraps round.
    if (b.span > kMaxRecordDelta || b.start + b.span < b.start) return false;
    const bool key = (b.flags & kBlockKey) != 0;
    if ((b.flags & kBlockEnd) != 0) return b.records == 0 && b.payloadBytes == 0 && b.span == 0;
    // A key block opens with one whole frame for each universe, in index order and with no time
    // passing; further records may follow.
    if (key && b.records < info_.universeCount) return false;
    for (size_t u = 0; u < info_.universeCount; ++u) sizes_[u] = frames_[u].size;
    const uint8_t* p = b.payload;
    const uint8_t* end = b.payload + b.payloadBytes;
    uint64_t offset = 0;
    for (uint32_t r = 0; r < b.records; ++r) {
        RecordHead head;
        // With null in place of the frames only sizes_ follows the records, and frames_ keeps its
        // state from before this block.
        if (!ReadRecord(&p, end, info_.universeCount, sizes_.get(), nullptr, &head)) return false;
        if (key && r < info_.universeCount && (head.type != RecordType::Key || head.universe != r || head.delta != 0)) {
            return false;
        }
        offset += head.delta;
        if (offset > b.span) return false;
    }
    // The deltas must add up to the span exactly: 0, 40 and 60 fit a span of 100 and no other. No
    // payload byte may be left over.
    return p == end && offset == b.span;
}

void ShowReader::Enter(const BlockView& b)
{
    cursor_ = b.payload;
    payloadEnd_ = b.payload + b.payloadBytes;
    recordsLeft_ = b.records;
    time_ = b.start;
    position_ = b.next;
    // Widened to 64 bits, so the number after 4294967295 is 4294967296 and does not wrap to 0.
    expected_ = static_cast<uint64_t>(b.sequence) + 1;
    previousEnd_ = b.start + b.span;
    needKey_ = false;
    ++counters_.blocks;
}

ReadResult ShowReader::Next(ShowFrame* out)
{
    if (!open_) return ReadResult::NotOpen;
    if (stopped_) return stop_;
    for (;;) {
        if (recordsLeft_ != 0) {
            RecordHead head;
            // Checked whole when the block was entered: it cannot fail now.
            ReadRecord(&cursor_, payloadEnd_, info_.universeCount, sizes_.get(), frames_.get(), &head);
            --recordsLeft_;
            time_ += head.delta;
            out->time = time_;
            out->universe = head.universe;
            out->frame = &frames_[head.universe];
            return ReadResult::Frame;
        }
        BlockView b;
        size_t resume = 0;
        switch (Examine(data_, size_, position_, &b, &resume)) {
        case Found::AtEnd: return Stop(ReadResult::EndUnfinished);
        case Found::Torn: counters_.tornBytes = size_ - position_; return Stop(ReadResult::EndTorn);
        case Found::Damaged: position_ = resume; return PassOver();
        case Found::Block: break;
        }
        if (b.sequence < expected_) {
            // A block older than one given: not of this place in the show.
            position_ = b.next;
            return PassOver();
        }
        if (b.sequence > expected_) {
            // Blocks are missing before this one: what they changed is
            // unknown. Said once: after a damaged block the number jumps.
            expected_ = b.sequence;
            if (!passedOver_) return PassOver();
            needKey_ = true;
        }
        passedOver_ = false;
        // The end block holds no records, so it needs no known frames.
        const bool usable = !needKey_ || (b.flags & (kBlockKey | kBlockEnd)) != 0;
        if (!usable) {
            position_ = b.next;
            expected_ = static_cast<uint64_t>(b.sequence) + 1;
            ++counters_.unusable;
            continue;
        }
        if (!CheckBlock(b)) {
            position_ = b.next;
            expected_ = static_cast<uint64_t>(b.sequence) + 1;
            return PassOver();
        }
        Enter(b);
        if ((b.flags & kBlockEnd) != 0) {
            endTime_ = b.start;
            return Stop(ReadResult::End);
        }
        for (size_t u = 0; u < info_.universeCount; ++u) sizes_[u] = frames_[u].size;
    }
}

bool ShowReader::SeekToKeyFrameBefore(Ticks time, Ticks* keyTime)
{
    if (!open_) return false;
    size_t found = 0;
    BlockView chosen;
    size_t position = info_.headerBytes;
    const Ticks savedEnd = previousEnd_;
    for (;;) {
        BlockView b;
        size_t resume = 0;
        const Found what = Examine(data_, size_, position, &b, &resume);
        if (what == Found::AtEnd || what == Found::Torn) break;
        if (what == Found::Damaged) {
            position = resume;
            continue;
        }
        position = b.next;
        if ((b.flags & kBlockEnd) != 0) break;
        if ((b.flags & kBlockKey) == 0) continue;
        // With key blocks at 0, 2000 and 4000 and a time of 3000, the walk chooses 2000 and stops
        // at 4000. If 2000 fails its check, 0 stays chosen.
        if (found != 0 && b.start > time) break;
        // A key block's check needs no earlier block: its keys come first.
        previousEnd_ = 0;
        if (CheckBlock(b)) {
            chosen = b;
            found = 1;
            if (b.start > time) break;
        }
    }
    previousEnd_ = savedEnd;
    if (found == 0) {
        // The block being given goes on: its sizes are its frames' sizes.
        for (size_t u = 0; u < info_.universeCount; ++u) sizes_[u] = frames_[u].size;
        return false;
    }
    Restart(chosen.offset);
    // The chosen block becomes the expected one, and with previousEnd_ at 0 a seek backwards is
    // not refused for starting too early.
    expected_ = chosen.sequence;
    previousEnd_ = 0;
    *keyTime = chosen.start;
    return true;
}

}  // namespace show
}  // namespace bridge
