// Reads a show from its bytes (the caller maps or reads the file): checks
// the header, then gives the frames of every universe in time order, block
// by block. Every block is checked whole (its CRC, then every record against
// the format's rules) before anything of it is given, so a damaged block
// gives nothing: it is passed over and reading goes on from the next key
// block, where every universe's whole frame is known again. A file cut while
// its last block was written ends cleanly at the block before. Pure: no
// system calls, no allocation after Open.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/frame.h"
#include "show/block_scan.h"
#include "show/show_format.h"
#include "show/show_header.h"

namespace bridge {
namespace show {

enum class ReadResult : uint8_t {
    Frame,          // the next frame is given
    Skipped,        // a damaged block was passed over whole; reading goes on from the next key block
    End,            // the show's end: the recording finished there
    EndTorn,        // the file ends inside a block, cut while it was written; the show ends at the block before
    EndUnfinished,  // the file ends after a whole block, but its recording never finished
    NotOpen,        // no show was opened
    Count
};
const char* ToText(ReadResult result);

struct ShowFrame {
    Ticks time = 0;
    size_t universe = 0;           // an index into the header's universes
    const Frame* frame = nullptr;  // the universe's whole frame now; valid until the next call
};

struct ReaderCounters {
    uint64_t blocks = 0;     // blocks given
    uint64_t damaged = 0;    // damaged blocks (and stretches of damaged bytes) passed over
    uint64_t unusable = 0;   // good blocks passed over while waiting for a key block
    uint64_t tornBytes = 0;  // the bytes of a block cut short at the file's end
};

class ShowReader {
public:
    // Checks the header of the show in `data` (which must outlive the reader's
    // use of it) and stands before its first block.
    OpenResult Open(const uint8_t* data, size_t size);

    const ShowInfo& Info() const { return info_; }
    const ShowUniverse& Universe(size_t index) const { return universes_[index]; }
    // A universe's frame as the frames given so far left it.
    const Frame& Current(size_t index) const { return frames_[index]; }

    // The next frame, or why there is none. After an end, every call gives
    // the same end again.
    ReadResult Next(ShowFrame* out);

    // Stands before the last key block starting at or before `time` (the
    // first key block when none does), so that the next frames are every
    // universe's whole frame at *keyTime and what follows. False, and nothing
    // moved, when the show has no key block that can be read. Walks the show
    // from its start, checking each block.
    bool SeekToKeyFrameBefore(Ticks time, Ticks* keyTime);

    // Stands before the first block again.
    void Rewind();

    // The show's end, once Next has given End.
    Ticks EndTime() const { return endTime_; }
    const ReaderCounters& Counters() const { return counters_; }

private:
    bool CheckBlock(const BlockView& block);
    void Enter(const BlockView& block);
    ReadResult PassOver();
    ReadResult Stop(ReadResult result);
    void Restart(size_t offset);

    const uint8_t* data_ = nullptr;
    size_t size_ = 0;
    ShowInfo info_;
    std::unique_ptr<ShowUniverse[]> universes_;
    std::unique_ptr<Frame[]> frames_;
    std::unique_ptr<uint16_t[]> sizes_;  // frame sizes while a block is checked
    bool open_ = false;

    size_t position_ = 0;      // the next block to examine
    bool needKey_ = false;     // the frames are not known until a key block
    uint64_t expected_ = 0;    // the sequence number the next block should have
    bool passedOver_ = false;  // a damaged block was passed over: the next number may jump
    Ticks previousEnd_ = 0;    // where the last block given ended: no block starts before it
    const uint8_t* cursor_ = nullptr;
    const uint8_t* payloadEnd_ = nullptr;
    uint32_t recordsLeft_ = 0;
    Ticks time_ = 0;
    bool stopped_ = false;
    ReadResult stop_ = ReadResult::End;
    Ticks endTime_ = 0;
    ReaderCounters counters_;
};

}  // namespace show
}  // namespace bridge
