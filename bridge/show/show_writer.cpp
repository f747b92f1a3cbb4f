/*
 * Encodes frames into one block buffer and gives the sink the header and then each block as it
 * closes. Start writes the header and opens a key block; Add and Tick go through Advance, which
 * keeps time from running back and closes or opens blocks as they fall due; Finish writes the end
 * block. Put moves payload_ past a record already encoded at that place. A refused Append of a
 * block shows only in state_, so the methods look at state_ again after a step that may close one.
 */
#include "show/show_writer.h"

#include <algorithm>
#include <cstring>

#include "show/crc32.h"
#include "show/records.h"
#include "show/show_header.h"

namespace bridge {
namespace show {

const char* ToText(WriteResult result)
{
    switch (result) {
    case WriteResult::Ok: return "ok";
    case WriteResult::BadConfig: return "the tick, key interval or block bounds are out of range";
    case WriteResult::BadUniverse: return "a universe is invalid, repeated or not one of the show's";
    case WriteResult::NotStarted: return "the show was not started";
    case WriteResult::SinkFailed: return "the show's bytes could not be written";
    case WriteResult::Finished: return "the show is finished";
    case WriteResult::Count: break;
    }
    return "unknown result";
}

namespace {

// The record count has 16 bits in the block, so a block must close when it reaches this many.
constexpr uint32_t kMaxRecords = 0xFFFF;

bool SameUniverse(const ShowUniverse& a, const ShowUniverse& b)
{
    return a.kind == b.kind && a.number == b.number && std::strcmp(a.identifier, b.identifier) == 0;
}

bool ValidUniverses(const ShowUniverse* universes, size_t count)
{
    if (count == 0 || count > kMaxUniverses) return false;
    for (size_t i = 0; i < count; ++i) {
        if (!IsValidUniverse(universes[i])) return false;
        for (size_t j = 0; j < i; ++j) {
            if (SameUniverse(universes[i], universes[j])) return false;
        }
    }
    return true;
}

// The upper bound of blockBytes leaves room in the payload for a record of each possible universe
// and one more.
bool ValidConfig(const WriterConfig& c)
{
    return c.tickMicros >= 1 && c.tickMicros <= 1000000 && c.keyInterval >= 1 && c.blockSpan >= 1 &&
           c.blockSpan <= kMaxRecordDelta && c.blockBytes >= 1 &&
           c.blockBytes <= layout::kMaxPayload - kMaxRecordBytes * (kMaxUniverses + 1);
}

}  // namespace

// Gives Ok while writing, so it also serves as the answer of a call that went well.
WriteResult ShowWriter::Refusal() const
{
    switch (state_) {
    case State::Idle: return WriteResult::NotStarted;
    case State::Failed: return WriteResult::SinkFailed;
    case State::Done: return WriteResult::Finished;
    case State::Writing: break;
    }
    return WriteResult::Ok;
}

WriteResult ShowWriter::Start(const WriterConfig& config, const ShowUniverse* universes, size_t count)
{
    // A bad configuration or universe leaves the state Idle, so Start can be tried again; a sink
    // failure is final.
    if (state_ != State::Idle) return Refusal();
    if (!ValidConfig(config)) return WriteResult::BadConfig;
    if (!ValidUniverses(universes, count)) return WriteResult::BadUniverse;
    config_ = config;
    universes_ = count;
    last_.reset(new Frame[count]);
    // A key block holds a record of every universe, and the record that
    // passes the byte bound is still written into the block it closes.
    const size_t payload = std::max<size_t>(config.blockBytes, count * kMaxRecordBytes) + kMaxRecordBytes;
    capacity_ = std::max(layout::kBlockOverhead + payload, HeaderBytes(universes, count));
    block_.reset(new uint8_t[capacity_]);

    ShowInfo info;
    info.tickMicros = config.tickMicros;
    info.createdUnixMillis = config.createdUnixMillis;
    info.keyInterval = config.keyInterval;
    const size_t header = HeaderBytes(universes, count);
    EncodeHeader(info, universes, count, block_.get());
    if (!sink_->Append(block_.get(), header)) {
        state_ = State::Failed;
        return WriteResult::SinkFailed;
    }
    counters_.bytes += header;
    state_ = State::Writing;
    Open(0, kBlockKey);
    return WriteResult::Ok;
}

void ShowWriter::Open(Ticks time, uint8_t flags)
{
    open_ = true;
    flags_ = flags;
    records_ = 0;
    payload_ = 0;
    start_ = time;
    lastRecord_ = time;
    if ((flags & kBlockKey) == 0) return;
    lastKey_ = time;
    // The keys are the frames as last written; a frame being added at this moment follows as a
    // change with delta 0.
    for (size_t u = 0; u < universes_; ++u) {
        Put(EncodeKey(block_.get() + layout::kPayload + payload_, 0, static_cast<uint32_t>(u), last_[u]));
    }
}

void ShowWriter::Put(size_t bytes)
{
    payload_ += bytes;
    ++records_;
    ++counters_.records;
}

void ShowWriter::Close()
{
    if (!open_) return;
    open_ = false;
    // An empty block without flags is dropped and uses up no sequence number. The end block has no
    // records either, but its flag keeps it.
    if (records_ == 0 && flags_ == 0) return;
    uint8_t* b = block_.get();
    std::memcpy(b + layout::kSync, kBlockSync, sizeof kBlockSync);
    PutLe32(b + layout::kSequence, sequence_);
    PutLe32(b + layout::kPayloadBytes, static_cast<uint32_t>(payload_));
    PutLe64(b + layout::kStart, start_);
    PutLe32(b + layout::kSpan, static_cast<uint32_t>(lastRecord_ - start_));
    b[layout::kBlockFlags] = flags_;
    b[layout::kBlockReserved] = 0;
    PutLe16(b + layout::kRecordCount, static_cast<uint16_t>(records_));
    const size_t crcAt = layout::kPayload + payload_;
    // The CRC covers all bytes from the sync to the end of the payload, so it is computed last.
    PutLe32(b + crcAt, Crc32(b, crcAt));
    if (!sink_->Append(b, crcAt + layout::kCrcBytes)) {
        state_ = State::Failed;
        return;
    }
    ++sequence_;
    ++counters_.blocks;
    counters_.bytes += crcAt + layout::kCrcBytes;
}

Ticks ShowWriter::Advance(Ticks time)
{
    time = std::max(time, lastTime_);
    lastTime_ = time;
    // No block is opened here in its place: Add opens one at its own time when it needs it, so a
    // quiet stretch takes no bytes until the next key block.
    if (open_ && time - start_ >= config_.blockSpan) Close();
    // Counted from the key block before, not from a fixed grid: with an interval of 2000 and a key
    // at 0, a first call at 2350 opens one at 2350, and the next is due at 4350.
    if (state_ == State::Writing && time - lastKey_ >= config_.keyInterval) {
        Close();
        if (state_ == State::Writing) Open(time, kBlockKey);
    }
    return time;
}

WriteResult ShowWriter::Add(Ticks time, size_t universe, const Frame& frame)
{
    if (state_ != State::Writing) return Refusal();
    if (universe >= universes_) return WriteResult::BadUniverse;
    ++counters_.frames;
    time = Advance(time);
    if (state_ != State::Writing) return Refusal();
    // The bytes past a frame's size are zeros in the show, whatever the
    // caller's buffer held there.
    incoming_.size = std::min<uint16_t>(frame.size, kFrameBytes);
    std::memcpy(incoming_.bytes, frame.bytes, incoming_.size);
    std::memset(incoming_.bytes + incoming_.size, 0, kFrameBytes - incoming_.size);
    if (!open_) Open(time, 0);
    // The delta stays within kMaxRecordDelta: Advance closed any block whose span was over, so it
    // is below blockSpan.
    const size_t n = EncodeChange(block_.get() + layout::kPayload + payload_, static_cast<uint32_t>(time - lastRecord_),
                                  static_cast<uint32_t>(universe), last_[universe], incoming_);
    // Nothing changed: last_ and lastRecord_ stay, and the next delta still counts from the last
    // record written.
    if (n == 0) return WriteResult::Ok;
    Put(n);
    lastRecord_ = time;
    last_[universe] = incoming_;
    if (payload_ >= config_.blockBytes || records_ == kMaxRecords) Close();
    return Refusal();
}

WriteResult ShowWriter::Tick(Ticks time)
{
    if (state_ != State::Writing) return Refusal();
    Advance(time);
    return Refusal();
}

WriteResult ShowWriter::Finish(Ticks end)
{
    if (state_ != State::Writing) return Refusal();
    // No key block at the very end: nothing would play from it.
    end = std::max(end, lastTime_);
    Close();
    if (state_ != State::Writing) return Refusal();
    Open(end, kBlockEnd);
    Close();
    if (state_ != State::Writing) return Refusal();
    state_ = State::Done;
    return WriteResult::Ok;
}

}  // namespace show
}  // namespace bridge
