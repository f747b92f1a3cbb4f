// What a datagram of a universe no route takes costs the bridge before it is
// dropped: its full decode against a read of its fixed header, for an ArtDmx
// of 512 slots and an sACN data packet of 512 slots; and the lookup of a
// universe's route in the index (UniverseIndex) at 64 and 1,000 routes, for
// universes taken and not taken. Items are datagrams (or lookups).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "artnet/artnet_packet.h"
#include "common/bytes.h"
#include "route/universe_index.h"
#include "sacn/sacn_encode.h"
#include "sacn/sacn_packet.h"

namespace {

using namespace bridge;

std::vector<uint8_t> ArtDmx(uint16_t portAddress)
{
    uint8_t levels[artnet::kMaxDmx];
    for (size_t i = 0; i < sizeof levels; ++i) levels[i] = static_cast<uint8_t>(i * 7);
    std::vector<uint8_t> out(artnet::layout::kData + artnet::kMaxDmx);
    out.resize(artnet::EncodeDmx(portAddress, 1, 0, levels, sizeof levels, out.data(), out.size()));
    return out;
}

std::vector<uint8_t> SacnData(uint16_t universe)
{
    uint8_t levels[512];
    for (size_t i = 0; i < sizeof levels; ++i) levels[i] = static_cast<uint8_t>(i * 7);
    sacn::SourceInfo source;
    source.name = "console";
    source.priority = 100;
    sacn::DataHeader header;
    header.universe = universe;
    std::vector<uint8_t> out(sacn::layout::kDataMax);
    out.resize(sacn::EncodeData(source, header, levels, sizeof levels, out.data(), out.size()));
    return out;
}

void BM_ArtDmxFullDecode(benchmark::State& state)
{
    const std::vector<uint8_t> datagram = ArtDmx(0x0123);
    artnet::Packet packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(artnet::Decode(datagram.data(), datagram.size(), &packet));
        benchmark::ClobberMemory();
    }
    if (packet.dmx.portAddress != 0x0123) state.SkipWithError("not decoded");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArtDmxFullDecode);

void BM_ArtDmxPeek(benchmark::State& state)
{
    const std::vector<uint8_t> datagram = ArtDmx(0x0123);
    uint16_t portAddress = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(artnet::PeekPortAddress(datagram.data(), datagram.size(), &portAddress));
        benchmark::ClobberMemory();
    }
    if (portAddress != 0x0123) state.SkipWithError("not peeked");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ArtDmxPeek);

void BM_SacnDataFullDecode(benchmark::State& state)
{
    const std::vector<uint8_t> datagram = SacnData(4000);
    sacn::Packet packet;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sacn::Decode(datagram.data(), datagram.size(), &packet));
        benchmark::ClobberMemory();
    }
    if (packet.data.universe != 4000) state.SkipWithError("not decoded");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SacnDataFullDecode);

void BM_SacnDataPeek(benchmark::State& state)
{
    const std::vector<uint8_t> datagram = SacnData(4000);
    uint16_t universe = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(sacn::PeekUniverse(datagram.data(), datagram.size(), &universe));
        benchmark::ClobberMemory();
    }
    if (universe != 4000) state.SkipWithError("not peeked");
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SacnDataPeek);

constexpr size_t kLookups = 4096;

// `routes` sACN universes taken (every 7th from 1), and 4,096 universes to
// look up spread over 1-63999, a share of them taken.
std::vector<uint16_t> LookedUp(size_t routes, size_t takenPercent)
{
    std::vector<uint16_t> universes(kLookups);
    uint32_t x = 12345;
    for (size_t i = 0; i < kLookups; ++i) {
        x = x * 1103515245u + 12345u;
        const bool taken = (x >> 8) % 100 < takenPercent;
        universes[i] = taken ? static_cast<uint16_t>(1 + 7 * ((x >> 12) % routes))
                             : static_cast<uint16_t>(1 + 7 * routes + (x >> 12) % (sacn::kMaxUniverse - 7 * routes));
    }
    return universes;
}

// Arg 0: routes; arg 1: looked-up universes taken, in percent.
void BM_RouteLookup(benchmark::State& state)
{
    const size_t routes = static_cast<size_t>(state.range(0));
    route::UniverseIndex index(sacn::kMaxUniverse + 1);
    for (size_t r = 0; r < routes; ++r) index.Add(static_cast<uint16_t>(1 + 7 * r), r);
    const std::vector<uint16_t> universes = LookedUp(routes, static_cast<size_t>(state.range(1)));
    size_t found = 0;
    for (auto _ : state) {
        for (uint16_t u : universes) found += index.Find(u) != route::UniverseIndex::kNone;
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kLookups});
}
BENCHMARK(BM_RouteLookup)->Args({64, 0})->Args({64, 100})->Args({1000, 0})->Args({1000, 100});

// Beside it, the same lookups as a walk of the routes' universes in order.
void BM_RouteWalk(benchmark::State& state)
{
    const size_t routes = static_cast<size_t>(state.range(0));
    std::vector<uint16_t> taken(routes);
    for (size_t r = 0; r < routes; ++r) taken[r] = static_cast<uint16_t>(1 + 7 * r);
    const std::vector<uint16_t> universes = LookedUp(routes, static_cast<size_t>(state.range(1)));
    size_t found = 0;
    for (auto _ : state) {
        for (uint16_t u : universes) {
            for (uint16_t t : taken) {
                if (t == u) {
                    ++found;
                    break;
                }
            }
        }
        benchmark::DoNotOptimize(found);
    }
    state.SetItemsProcessed(state.iterations() * int64_t{kLookups});
}
BENCHMARK(BM_RouteWalk)->Args({64, 0})->Args({64, 100})->Args({1000, 0})->Args({1000, 100});

}  // namespace
