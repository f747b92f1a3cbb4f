// Any bytes as a show file, from a heap block of exactly their size (a read
// past it stops the run). The reader must end every show, and what it gives
// must keep its rules: times in order, universes of the header, frames of at
// most 513 bytes with zeros past their size, a whole key set first after a
// seek. The frames it gave, written again by the writer and read back, must
// be the same changes at the same times: reader and writer agree on the
// format whatever the file was.
//
// Input: a show file's bytes. The last byte, when there is one, also picks
// the time to seek to (its top seven bits) and, when its lowest bit is set,
// has every check of the header and of the blocks its lengths lead to made
// right first, so that the fuzzer reaches the records of blocks it changed
// and not only the checks that refuse them.
#include <cstring>
#include <vector>

#include "fuzz/fuzz_check.h"
#include "show/crc32.h"
#include "show/show_reader.h"
#include "show/show_writer.h"

using namespace bridge;
using namespace bridge::show;

namespace {

struct Given {
    Ticks time;
    size_t universe;
    Frame frame;
};

class KeepSink final : public ShowSink {
public:
    bool Append(const uint8_t* bytes, size_t size) override
    {
        data.insert(data.end(), bytes, bytes + size);
        return true;
    }
    std::vector<uint8_t> data;
};

bool SameFrame(const Frame& a, const Frame& b)
{
    return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

void CheckFrame(const ShowReader& reader, const ShowFrame& f)
{
    FUZZ_CHECK(f.universe < reader.Info().universeCount);
    FUZZ_CHECK(f.frame == &reader.Current(f.universe));
    FUZZ_CHECK(f.frame->size <= kFrameBytes);
    for (size_t i = f.frame->size; i < kFrameBytes; ++i) FUZZ_CHECK(f.frame->bytes[i] == 0);
}

// Every frame until the end; the end is reached and repeats.
std::vector<Given> ReadAll(ShowReader& reader, ReadResult* end)
{
    std::vector<Given> out;
    Ticks last = 0;
    for (;;) {
        ShowFrame f;
        const ReadResult r = reader.Next(&f);
        FUZZ_CHECK(r < ReadResult::Count && r != ReadResult::NotOpen);
        if (r == ReadResult::Skipped) continue;
        if (r != ReadResult::Frame) {
            ShowFrame again;
            FUZZ_CHECK(reader.Next(&again) == r);
            *end = r;
            return out;
        }
        CheckFrame(reader, f);
        FUZZ_CHECK(f.time >= last);
        last = f.time;
        out.push_back(Given{f.time, f.universe, *f.frame});
    }
}

// The frames that changed their universe, in order.
std::vector<Given> Changes(const std::vector<Given>& frames, size_t universes)
{
    std::vector<Frame> last(universes);
    std::vector<Given> out;
    for (const Given& g : frames) {
        if (SameFrame(last[g.universe], g.frame)) continue;
        last[g.universe] = g.frame;
        out.push_back(g);
    }
    return out;
}

void WriteAgain(const ShowReader& reader, const std::vector<Given>& frames)
{
    const size_t count = reader.Info().universeCount;
    std::vector<ShowUniverse> universes(count);
    for (size_t u = 0; u < count; ++u) universes[u] = reader.Universe(u);
    WriterConfig config;
    config.tickMicros = reader.Info().tickMicros;
    config.keyInterval = reader.Info().keyInterval;
    KeepSink sink;
    ShowWriter writer(&sink);
    // A header may name a universe twice, which the writer refuses.
    if (writer.Start(config, universes.data(), count) != WriteResult::Ok) return;
    for (const Given& g : frames) FUZZ_CHECK(writer.Add(g.time, g.universe, g.frame) == WriteResult::Ok);
    const Ticks end = frames.empty() ? 0 : frames.back().time;
    FUZZ_CHECK(writer.Finish(end) == WriteResult::Ok);

    ShowReader again;
    FUZZ_CHECK(again.Open(sink.data.data(), sink.data.size()) == OpenResult::Ok);
    ReadResult result = ReadResult::Count;
    const std::vector<Given> back = ReadAll(again, &result);
    FUZZ_CHECK(result == ReadResult::End);
    FUZZ_CHECK(again.EndTime() == end);
    const std::vector<Given> want = Changes(frames, count);
    const std::vector<Given> got = Changes(back, count);
    FUZZ_CHECK(want.size() == got.size());
    for (size_t i = 0; i < want.size(); ++i) {
        FUZZ_CHECK(want[i].time == got[i].time && want[i].universe == got[i].universe);
        FUZZ_CHECK(SameFrame(want[i].frame, got[i].frame));
    }
}

// The header's and each block's CRC-32 made again, following their lengths.
void MendChecks(uint8_t* data, size_t size)
{
    if (size < layout::kTickMicros) return;
    const size_t header = GetLe32(data + layout::kHeaderBytes);
    if (header < layout::kTickMicros + layout::kCrcBytes || header > size) return;
    PutLe32(data + header - layout::kCrcBytes, Crc32(data, header - layout::kCrcBytes));
    size_t at = header;
    while (size - at >= layout::kBlockOverhead) {
        const size_t payload = GetLe32(data + at + layout::kPayloadBytes);
        if (payload > size - at - layout::kBlockOverhead) return;
        const size_t crcAt = at + layout::kPayload + payload;
        PutLe32(data + crcAt, Crc32(data + at, crcAt - at));
        at = crcAt + layout::kCrcBytes;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto block = fuzz::ExactCopy(data, size, size);
    const uint8_t last = size == 0 ? 0 : data[size - 1];
    if (last & 1) MendChecks(block.get(), size);
    ShowReader reader;
    const OpenResult open = reader.Open(block.get(), size);
    FUZZ_CHECK(open < OpenResult::Count);
    if (open != OpenResult::Ok) return 0;
    FUZZ_CHECK(reader.Info().universeCount >= 1 && reader.Info().universeCount <= kMaxUniverses);
    ReadResult end = ReadResult::Count;
    const std::vector<Given> frames = ReadAll(reader, &end);
    if (end == ReadResult::End) FUZZ_CHECK(frames.empty() || reader.EndTime() >= frames.back().time);
    WriteAgain(reader, frames);

    const Ticks target = frames.empty() ? 0 : frames.back().time / 127 * (last >> 1);
    Ticks keyTime = 0;
    if (reader.SeekToKeyFrameBefore(target, &keyTime)) {
        for (size_t u = 0; u < reader.Info().universeCount; ++u) {
            ShowFrame f;
            FUZZ_CHECK(reader.Next(&f) == ReadResult::Frame);
            FUZZ_CHECK(f.universe == u && f.time == keyTime);
            CheckFrame(reader, f);
        }
        ReadResult after = ReadResult::Count;
        ReadAll(reader, &after);
    }
    return 0;
}
