// What the show file's suites share: a sink that keeps the bytes (or refuses
// them, as a full disk would), a show written from a list of frames, every
// frame a reader gives, and the blocks of a show found with their offsets.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "show/block_scan.h"
#include "show/show_reader.h"
#include "show/show_writer.h"

namespace showtest {

using namespace bridge;
using namespace bridge::show;

class BufferSink final : public ShowSink {
public:
    bool Append(const uint8_t* bytes, size_t size) override
    {
        if (refuseAfter != SIZE_MAX && data.size() + size > refuseAfter) return false;
        data.insert(data.end(), bytes, bytes + size);
        ++appends;
        return true;
    }
    std::vector<uint8_t> data;
    size_t refuseAfter = SIZE_MAX;
    size_t appends = 0;
};

struct Event {
    Ticks time;
    size_t universe;
    Frame frame;
};

inline bool SameFrame(const Frame& a, const Frame& b)
{
    return a.size == b.size && std::memcmp(a.bytes, b.bytes, a.size) == 0;
}

inline Frame Levels(uint16_t size, uint8_t level)
{
    Frame f;
    f.size = size;
    std::memset(f.bytes + 1, level, size > 1 ? size - 1u : 0u);
    return f;
}

inline ShowUniverse Sacn(uint16_t number)
{
    ShowUniverse u;
    u.kind = UniverseKind::Sacn;
    u.number = number;
    return u;
}

inline std::vector<ShowUniverse> SacnUniverses(size_t count)
{
    std::vector<ShowUniverse> list;
    for (size_t i = 0; i < count; ++i) list.push_back(Sacn(static_cast<uint16_t>(i + 1)));
    return list;
}

// Writes the events (in time order) and, when `finish`, ends the show at `end`.
inline std::vector<uint8_t> WriteShow(const std::vector<ShowUniverse>& universes, const std::vector<Event>& events,
                                      bool finish, Ticks end, const WriterConfig& config = WriterConfig{})
{
    BufferSink sink;
    ShowWriter writer(&sink);
    if (writer.Start(config, universes.data(), universes.size()) != WriteResult::Ok) return {};
    for (const Event& e : events) writer.Add(e.time, e.universe, e.frame);
    if (finish) writer.Finish(end);
    return sink.data;
}

struct Read {
    std::vector<Event> frames;
    std::vector<ReadResult> notes;  // every result but Frame, the last one the end
    ReaderCounters counters;
    Ticks endTime = 0;
};

inline Read ReadAll(ShowReader& reader)
{
    Read out;
    for (int guard = 0; guard < 10000000; ++guard) {
        ShowFrame f;
        const ReadResult r = reader.Next(&f);
        if (r == ReadResult::Frame) {
            out.frames.push_back(Event{f.time, f.universe, *f.frame});
            continue;
        }
        out.notes.push_back(r);
        if (r != ReadResult::Skipped) break;
    }
    out.counters = reader.Counters();
    out.endTime = reader.EndTime();
    return out;
}

inline Read ReadAll(const uint8_t* bytes, size_t size)
{
    ShowReader reader;
    if (reader.Open(bytes, size) != OpenResult::Ok) return {};
    return ReadAll(reader);
}

inline Read ReadAll(const std::vector<uint8_t>& bytes) { return ReadAll(bytes.data(), bytes.size()); }

// Every frame a universe changed to, in order: frames equal to the one the
// universe had before (the key frames' repeats, unchanged frames) left out.
inline std::vector<Event> Changes(const std::vector<Event>& events, size_t universes)
{
    std::vector<Frame> last(universes);
    std::vector<Event> out;
    for (const Event& e : events) {
        if (SameFrame(last[e.universe], e.frame)) continue;
        last[e.universe] = e.frame;
        out.push_back(e);
    }
    return out;
}

// The blocks of an undamaged show, in order.
inline std::vector<BlockView> Blocks(const std::vector<uint8_t>& bytes)
{
    ShowReader reader;
    std::vector<BlockView> out;
    if (reader.Open(bytes.data(), bytes.size()) != OpenResult::Ok) return out;
    size_t at = reader.Info().headerBytes;
    for (;;) {
        BlockView b;
        size_t resume = 0;
        if (Examine(bytes.data(), bytes.size(), at, &b, &resume) != Found::Block) break;
        out.push_back(b);
        at = b.next;
    }
    return out;
}

// Frames of random sizes and levels: most of a universe's frames change a
// few slots of the frame before, some are new throughout.
class RandomFrames {
public:
    explicit RandomFrames(uint32_t seed) : rng_(seed) {}

    Frame Next(const Frame& before)
    {
        Frame f = before;
        const uint32_t pick = Below(100);
        if (pick < 10 || f.size == 0) {
            f.size = static_cast<uint16_t>(Below(kFrameBytes + 1));
            for (size_t i = 0; i < kFrameBytes; ++i) f.bytes[i] = i < f.size ? static_cast<uint8_t>(Below(256)) : 0;
        } else {
            const uint32_t changes = Below(12);
            for (uint32_t c = 0; c < changes; ++c) f.bytes[Below(f.size)] = static_cast<uint8_t>(Below(256));
        }
        return f;
    }
    uint32_t Below(uint32_t n) { return n == 0 ? 0 : std::uniform_int_distribution<uint32_t>(0, n - 1)(rng_); }

private:
    std::mt19937 rng_;
};

// A show of `universes` sACN universes over `seconds`, every universe sending
// at 44 Hz with random changes.
inline std::vector<Event> RandomShow(size_t universes, uint32_t seconds, uint32_t seed)
{
    RandomFrames random(seed);
    std::vector<Frame> last(universes);
    std::vector<Event> events;
    for (Ticks t = 0; t < seconds * 1000u; t += 23) {
        for (size_t u = 0; u < universes; ++u) {
            if (random.Below(3) == 0) continue;
            last[u] = random.Next(last[u]);
            events.push_back(Event{t + random.Below(3), u, last[u]});
        }
    }
    std::stable_sort(events.begin(), events.end(), [](const Event& a, const Event& b) { return a.time < b.time; });
    return events;
}

}  // namespace showtest
