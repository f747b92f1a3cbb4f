// Writes a show: the header, then blocks of records, each handed whole to the
// caller's sink when it closes (the caller does the file I/O, so a full disk
// is the caller's to handle and never the writer's to wait for). A block
// closes once it spans blockSpan ticks or holds blockBytes bytes, so a
// recording killed at any moment loses at most the block not yet closed;
// every keyInterval ticks a key block gives every universe's whole frame, so
// playback can start there. Pure: no clock (the caller gives every time, and
// calls Tick from its timer so that a quiet show still closes its blocks), no
// allocation once Start has returned.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/frame.h"
#include "show/show_format.h"

namespace bridge {
namespace show {

class ShowSink {
public:
    // Appends bytes to the show. False when they could not all be kept (a
    // full disk): the writer then stops and writes nothing more.
    virtual bool Append(const uint8_t* bytes, size_t size) = 0;

protected:
    ~ShowSink() = default;
};

struct WriterConfig {
    uint32_t tickMicros = 1000;      // the length of a tick: 1 ms
    uint64_t createdUnixMillis = 0;  // when the show was made, from the caller's clock; 0 unknown
    uint32_t keyInterval = 2000;     // ticks from one key block to the next
    uint32_t blockSpan = 1000;       // ticks a block spans at most
    uint32_t blockBytes = 16384;     // payload bytes after which a block closes
};

enum class WriteResult : uint8_t {
    Ok,
    BadConfig,    // a tick, interval or bound out of range
    BadUniverse,  // no universes, too many, one invalid or named twice; or an index past them
    NotStarted,   // Start has not succeeded
    SinkFailed,   // the sink refused bytes: the show ends at the last block it took
    Finished,     // Finish was called: the show is complete
    Count
};
const char* ToText(WriteResult result);

struct WriterCounters {
    uint64_t frames = 0;   // frames given to Add
    uint64_t records = 0;  // records written (unchanged frames make none)
    uint64_t blocks = 0;   // blocks the sink took
    uint64_t bytes = 0;    // bytes the sink took, the header's included
};

class ShowWriter {
public:
    explicit ShowWriter(ShowSink* sink) : sink_(sink) {}

    // Checks the configuration and universes, takes the buffers and writes the
    // header. The show starts at tick 0 with no frame in any universe.
    WriteResult Start(const WriterConfig& config, const ShowUniverse* universes, size_t count);

    // The frame universe `universe` (an index into Start's list) had at
    // `time` (ticks since the show's start; an earlier time than the last is
    // taken as the last). Only what changed is written.
    WriteResult Add(Ticks time, size_t universe, const Frame& frame);

    // The time is now `time`: closes the block when its span is over and
    // starts the next key block when it is due.
    WriteResult Tick(Ticks time);

    // Closes the open block and writes the end block: the show lasts until
    // `end`. Nothing can be added after.
    WriteResult Finish(Ticks end);

    const WriterCounters& Counters() const { return counters_; }

private:
    enum class State : uint8_t { Idle, Writing, Failed, Done };

    WriteResult Refusal() const;
    Ticks Advance(Ticks time);
    void Open(Ticks time, uint8_t flags);
    void Put(size_t bytes);
    void Close();

    ShowSink* sink_;
    WriterConfig config_;
    State state_ = State::Idle;
    size_t universes_ = 0;
    std::unique_ptr<Frame[]> last_;
    Frame incoming_;
    std::unique_ptr<uint8_t[]> block_;
    size_t capacity_ = 0;
    bool open_ = false;
    uint8_t flags_ = 0;
    uint32_t sequence_ = 0;
    uint32_t records_ = 0;
    size_t payload_ = 0;
    Ticks start_ = 0;
    Ticks lastRecord_ = 0;
    Ticks lastTime_ = 0;
    Ticks lastKey_ = 0;
    WriterCounters counters_;
};

}  // namespace show
}  // namespace bridge
