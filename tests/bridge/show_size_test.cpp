// The size of a typical show: a chase on 48 slots of each of 64 universes,
// every universe sending at 44 Hz, the other 464 slots still. Written for a
// minute and scaled to an hour, it must stay under 20 MB (docs/shows.md
// works the figure out from the format).
#include <gtest/gtest.h>

#include <cstdio>

#include "show_helpers.h"

using namespace showtest;

namespace {

constexpr size_t kChaseUniverses = 64;
constexpr size_t kChaseSlots = 48;
constexpr Ticks kStep = 100;  // the chase moves on one slot every 100 ms

// Universe u at time t: one of slots 1-48 at full, moving on every step (each
// universe a slot ahead of the one before), slots 49-512 at a still level.
Frame Chase(size_t u, Ticks t)
{
    Frame f;
    f.size = kFrameBytes;
    for (size_t i = kChaseSlots + 1; i < kFrameBytes; ++i) f.bytes[i] = 40;
    f.bytes[1 + (t / kStep + u) % kChaseSlots] = 255;
    return f;
}

struct Written {
    uint64_t bytes;
    uint64_t frames;
    uint64_t records;
};

Written WriteChase(Ticks duration)
{
    BufferSink sink;
    ShowWriter writer(&sink);
    const auto universes = SacnUniverses(kChaseUniverses);
    EXPECT_EQ(WriteResult::Ok, writer.Start(WriterConfig{}, universes.data(), universes.size()));
    // 44 frames a second: 22 or 23 ms apart.
    for (uint64_t n = 0;; ++n) {
        const Ticks t = n * 1000 / 44;
        if (t >= duration) break;
        for (size_t u = 0; u < kChaseUniverses; ++u) writer.Add(t, u, Chase(u, t));
    }
    EXPECT_EQ(WriteResult::Ok, writer.Finish(duration));
    const Read read = ReadAll(sink.data);
    EXPECT_EQ(std::vector<ReadResult>{ReadResult::End}, read.notes);
    return Written{sink.data.size(), writer.Counters().frames, writer.Counters().records};
}

TEST(ShowSize, AChaseOn64UniversesTakesUnder20MBAnHour)
{
    const Written minute = WriteChase(60000);
    const Written two = WriteChase(120000);
    EXPECT_EQ(64u * 44 * 60, minute.frames);
    // The first minute holds every universe's first frame once; the second
    // minute is the show's steady rate.
    const uint64_t hour = minute.bytes * 60;
    const uint64_t steady = (two.bytes - minute.bytes) * 60;
    std::printf("chase show: %llu bytes the first minute (%.2f MB an hour), %llu the second (%.2f MB an hour); "
                "%llu records from %llu frames a minute\n",
                static_cast<unsigned long long>(minute.bytes), static_cast<double>(hour) / 1e6,
                static_cast<unsigned long long>(two.bytes - minute.bytes), static_cast<double>(steady) / 1e6,
                static_cast<unsigned long long>(minute.records), static_cast<unsigned long long>(minute.frames));
    EXPECT_LE(hour, 20000000u);
    EXPECT_LE(steady, hour) << "a longer show grows no faster than its first minute";
}

}  // namespace
