// Packet stream throughput: encoding a full frame for the OUT endpoint, and
// decoding a steady IN stream of full frames, as the engine does for every
// frame that passes through.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "engines/packet_decoder.h"
#include "engines/packet_stream.h"

namespace {

void Fill(uint8_t* frame, uint32_t n, uint8_t startCode)
{
    for (uint32_t i = 0; i < n; ++i) {
        frame[i] = static_cast<uint8_t>(i * 31 + 7);
    }
    frame[0] = startCode;
}

void BM_EncodeFullFrame(benchmark::State& state)
{
    uint8_t frame[kDmxFrameSize];
    Fill(frame, kDmxFrameSize, 0x00);
    uint8_t out[kMaxStream];
    for (auto _ : state) {
        benchmark::DoNotOptimize(frame);
        size_t length = EncodePacketStream(frame, kDmxFrameSize, out);
        benchmark::DoNotOptimize(length);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());  // frames
    state.SetBytesProcessed(state.iterations() * int64_t{kDmxFrameSize});
}
BENCHMARK(BM_EncodeFullFrame);

// The engine's double buffer: each publication hands back the other buffer.
class DoubleBuffer final : public FramePublisher {
public:
    uint8_t* Publish(uint32_t length) override
    {
        benchmark::DoNotOptimize(length);
        ++published_;
        return frames_[published_ & 1];
    }
    uint8_t* Current() { return frames_[published_ & 1]; }
    uint64_t published_ = 0;

private:
    uint8_t frames_[2][kDmxFrameSize] = {};
};

// A long IN stream of 513-byte frames as 64-byte reads. Null-start-code frames
// are published at their last byte; those with another start code at the next
// start, so both ends of a frame are exercised.
void BM_DecodeFullFrames(benchmark::State& state, uint8_t startCode)
{
    constexpr uint32_t kFrames = 64;
    // Each frame's stream is one transfer, so it starts a new read; every read
    // is a whole packet but the last of each frame.
    struct Read {
        size_t at;
        uint32_t length;
    };
    std::vector<uint8_t> stream;
    std::vector<Read> reads;
    uint8_t frame[kDmxFrameSize];
    uint8_t encoded[kMaxStream];
    for (uint32_t k = 0; k < kFrames; ++k) {
        Fill(frame, kDmxFrameSize, startCode);
        const size_t length = EncodePacketStream(frame, kDmxFrameSize, encoded);
        for (size_t at = 0; at < length; at += kPacketSize) {
            const size_t left = length - at;
            reads.push_back({stream.size() + at, static_cast<uint32_t>(left < kPacketSize ? left : kPacketSize)});
        }
        stream.insert(stream.end(), encoded, encoded + length);
    }

    DoubleBuffer publisher;
    DecoderState decoder;
    uint8_t* current = publisher.Current();
    for (auto _ : state) {
        for (const Read& read : reads) {
            current = DecodePacket(decoder, stream.data() + read.at, read.length, current, publisher);
        }
        benchmark::DoNotOptimize(current);
    }
    // Every frame is published once (the very last non-null one waits for a
    // start that never comes): anything else means the reads were cut wrong.
    const uint64_t frames = static_cast<uint64_t>(state.iterations()) * kFrames;
    if (publisher.published_ + 1 < frames || publisher.published_ > frames) {
        state.SkipWithError("the reads do not decode to the encoded frames");
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kFrames});  // frames
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(stream.size()));
}
BENCHMARK_CAPTURE(BM_DecodeFullFrames, null_start_code, uint8_t{0x00});
BENCHMARK_CAPTURE(BM_DecodeFullFrames, other_start_code, uint8_t{0xCC});

}  // namespace
