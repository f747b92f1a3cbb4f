// The network bridge under load, through real UDP sockets on the loopback and
// simulated interfaces: the bridge's own program code (RunBridge, as `vexa
// bridge` runs it) in this process, its interfaces simulated USB devices
// served by a simulated host controller with 1 ms frames. Each run plays a
// fixed-rate datagram stream (bridge_bench_traffic.h) twice: first to a bare
// receive loop that takes each datagram with one blocking receive and does
// nothing (the floor), then to the bridge; every CPU figure is a share of one
// core and a multiple of that floor. The moment the library hands a frame
// holding a datagram's marker to a simulated interface is that datagram's
// arrival. One table; under it, each run's targets with their figures.
//
// Sends only to the loopback and refuses to run outside a private network
// namespace holding nothing but the loopback (bench/run_bridge_bench.sh
// makes one). A plain program, not a Google Benchmark: what is set is an
// offered rate for a fixed time, not an iteration count.
//
//   bridge_bench [--seconds S] [--log FILE] [--only NAME-PREFIX]
#define VEXA_STATIC  // linked with the library's objects
#include "vexa.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_bench_rig.h"
#include "bridge_bench_run.h"
#include "bridge_bench_traffic.h"

namespace {

using namespace bench;
namespace program = bridge::program;

// One row: the traffic, the rig, and the targets it is held to (0: none).
struct Scenario {
    const char* name;
    Traffic traffic;
    int interfaces = 0;  // mapped universes with an interface (default: traffic.mapped)
    bool wireTimed = false;
    bool artnetPorts = false;  // the interfaces take Art-Net (the ArtPoll run)
    double pollRate = 0;       // ArtPolls a second from one address
    int absent = 0;            // mapped interfaces never attached (the idle run)
    double maxIoTimesFloor = 0, maxBridgePct = 0, maxBridgeTimesFloor = 0, maxP99Us = 0;
    double maxIdlePct = 0, maxRepliesPerSecond = 0;
    bool noDrop = false;
    bool paced = false;  // interfaces written at their own rate
};

struct Result {
    bool ok = true;
    std::string error;
    double datagramsPerSecond = 0;
    double floorPct = 0;
    uint64_t floorMissed = 0;  // datagrams the floor loop did not take
    CpuShares cpu;
    Quantiles latencyUs;
    uint64_t sentMapped = 0, countedMapped = 0, notSeen = 0, socketDrops = 0, sendFailed = 0;
    double framesPerInterfaceSecond = 0;
    double repliesPerSecond = 0;
    double shortestAnswerGapMs = 0;
};

constexpr double kWarmSeconds = 1;

// The floor: the same stream, to the bare loop.
void MeasureFloor(const Scenario& s, double seconds, Result* r)
{
    FloorLoop floor(s.traffic.Port());
    if (!floor.Ok()) {
        r->ok = false, r->error = "the floor loop cannot bind its port";
        return;
    }
    while (floor.Tid() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const Schedule schedule(s.traffic, kWarmSeconds, seconds);
    Markers unused(schedule.entries.size(), 1);
    std::atomic<bool> measuring{false};
    std::atomic<bool> sent{false};
    std::thread sender([&] {
        Send(s.traffic, schedule, &unused, &measuring);
        sent = true;
    });
    while (!measuring && !sent) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const double before = CpuSecondsOfTask(floor.Tid());
    const auto start = Clock::now();
    while (!sent) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const double used = CpuSecondsOfTask(floor.Tid()) - before;
    r->floorPct = 100.0 * used / std::chrono::duration<double>(Clock::now() - start).count();
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    r->floorMissed = schedule.entries.size() > floor.Received() ? schedule.entries.size() - floor.Received() : 0;
}

program::BridgeConfig ConfigFor(const Scenario& s)
{
    program::BridgeConfig config;
    auto map = [&](program::Protocol p, int universe, int id) {
        program::Mapping m;
        m.protocol = p;
        m.universe = static_cast<uint16_t>(universe);
        m.interfaceId = std::to_string(id);
        config.mappings.push_back(m);
    };
    const program::Protocol p = s.traffic.artnet || s.artnetPorts ? program::Protocol::Artnet : program::Protocol::Sacn;
    const int first = p == program::Protocol::Sacn ? 1 : 0;
    for (int u = 0; u < s.interfaces; ++u) map(p, u + first, kFirstId + u);
    for (int u = 0; u < s.absent; ++u) map(program::Protocol::Sacn, u + 1, 90001 + u);
    config.network.bind = "127.0.0.1";
    config.statusInterval = 0;
    return config;
}

// What the bridge counted, from its last status.
void TakeStatus(const program::BridgeStatus& last, Result* r)
{
    for (const program::UniverseStatus& u : last.universes) r->countedMapped += u.packets;
}

void PlayTraffic(const Scenario& s, double seconds, Rig& rig, long ioTid, Result* r)
{
    const Schedule schedule(s.traffic, kWarmSeconds, seconds);
    const size_t marked = std::min(static_cast<size_t>(s.traffic.sources), kMaxMarkedSources);
    Markers m(schedule.entries.size(), marked);
    WatchFrames(&m);
    std::atomic<bool> measuring{false};
    std::atomic<bool> sent{false};
    std::atomic<bool> cpuRead{false};
    std::thread sender([&] {
        r->sendFailed = Send(s.traffic, schedule, &m, &measuring);
        sent = true;
        // Alive until its CPU time has been read (an ended thread's is gone).
        while (!cpuRead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!measuring && !sent) {
        rig.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    const CpuMark before = MarkCpu(ioTid);
    while (!sent) {
        rig.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    const CpuMark after = MarkCpu(ioTid);
    cpuRead = true;
    sender.join();
    std::this_thread::sleep_for(std::chrono::milliseconds(500));  // the last frames reach the interfaces
    r->socketDrops = SocketDrops(s.traffic.Port());
    WatchFrames(nullptr);
    r->cpu = SharesBetween(before, after);
    std::vector<double> latencies;
    for (size_t i = 0; i < schedule.entries.size(); ++i) {
        if (!schedule.Mapped(s.traffic, i)) continue;
        ++r->sentMapped;
        if (!schedule.entries[i].measured) continue;
        const int64_t seen = m.seenNs[i].load();
        if (seen == 0) {
            ++r->notSeen;
        } else {
            latencies.push_back(static_cast<double>(seen - m.sentNs[i]) * 1e-3);
        }
    }
    r->latencyUs = QuantilesOf(std::move(latencies));
}

void PlayPollsOrNothing(const Scenario& s, double seconds, long ioTid, Result* r)
{
    std::unique_ptr<Poller> poller;
    if (s.pollRate > 0) poller.reset(new Poller(s.pollRate));
    std::this_thread::sleep_for(std::chrono::seconds(2));  // past the start's look for the interfaces
    if (poller) poller->Count(true);
    const CpuMark before = MarkCpu(ioTid);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    const CpuMark after = MarkCpu(ioTid);
    if (poller) {
        poller->Count(false);
        poller->Stop();
        r->repliesPerSecond = poller->RepliesPerSecond();
        r->shortestAnswerGapMs = poller->ShortestGapMs();
    }
    r->cpu = SharesBetween(before, after);
}

Result Run(const Scenario& s, double seconds)
{
    Result r;
    r.datagramsPerSecond = s.traffic.Streams() > 0 ? s.traffic.DatagramsPerSecond() : s.pollRate;
    if (s.traffic.Streams() > 0) MeasureFloor(s, seconds, &r);
    if (!r.ok) return r;
    Rig rig(s.interfaces, s.wireTimed, s.absent > 0);
    const program::BridgeConfig config = ConfigFor(s);
    std::string error;
    if (!program::CheckConfig(config, &error)) {
        r.ok = false, r.error = error;
        return r;
    }
    BridgeThread bridge(config);
    if (!bridge.WaitOpen(rig)) {
        r.ok = false, r.error = "the bridge did not open every interface";
    } else if (s.traffic.Streams() > 0) {
        PlayTraffic(s, seconds, rig, bridge.IoTid(), &r);
    } else {
        PlayPollsOrNothing(s, seconds, bridge.IoTid(), &r);
    }
    const int exitStatus = bridge.Stop();
    TakeStatus(bridge.Last(), &r);
    if (s.interfaces > 0) r.framesPerInterfaceSecond = r.cpu.framesPerSecond / s.interfaces;
    if (exitStatus != 0 && r.ok) r.ok = false, r.error = "the bridge ended with status " + std::to_string(exitStatus);
    return r;
}

// --- the table ---------------------------------------------------------------------

std::string Times(double value, double floor)
{
    if (floor <= 0) return "-";
    char text[16];
    std::snprintf(text, sizeof text, "%.2fx", value / floor);
    return text;
}

void PrintHeader()
{
    std::printf("%-44s %7s %7s %7s %6s %8s %6s %7s %7s %6s %6s %8s\n", "run", "dgram/s", "floor%", "I/O %", "xfloor",
                "bridge%", "xfloor", "p50 us", "p99 us", "lost", "sockdr", "frames/s");
}

void PrintRow(const Scenario& s, const Result& r)
{
    if (!r.ok) {
        std::printf("%-44s FAILED: %s\n", s.name, r.error.c_str());
        return;
    }
    const uint64_t lost =
        r.sentMapped > r.countedMapped + r.sendFailed ? r.sentMapped - r.countedMapped - r.sendFailed : 0;
    const bool traffic = s.traffic.Streams() > 0;
    std::printf("%-44s %7.0f %7.2f %7.2f %6s %8.2f %6s %7.0f %7.0f %6llu %6llu %8.1f\n", s.name, r.datagramsPerSecond,
                r.floorPct, r.cpu.io, Times(r.cpu.io, r.floorPct).c_str(), r.cpu.bridge,
                Times(r.cpu.bridge, r.floorPct).c_str(), traffic ? r.latencyUs.p50 : 0.0,
                traffic ? r.latencyUs.p99 : 0.0, static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(r.socketDrops), r.framesPerInterfaceSecond);
}

// Each target of the run with its figure; false when one is missed.
bool PrintTargets(const Scenario& s, const Result& r)
{
    if (!r.ok) return false;
    std::printf("    CPU: I/O thread %.2f %%, interfaces' threads %.2f %%, library's threads %.2f %% (process less the "
                "stand-ins %.2f %%); simulated host %.2f %%\n",
                r.cpu.io, r.cpu.writers, r.cpu.library, r.cpu.processLessOthers, r.cpu.host);
    bool all = true;
    auto check = [&](bool met, const char* what, const std::string& figure) {
        std::printf("    %-48s %-36s %s\n", what, figure.c_str(), met ? "met" : "MISSED");
        all = all && met;
    };
    char f[64];
    if (s.maxIoTimesFloor > 0) {
        std::snprintf(f, sizeof f, "%.2fx (%.2f %%)", r.cpu.io / r.floorPct, r.cpu.io);
        check(r.cpu.io <= s.maxIoTimesFloor * r.floorPct, "I/O side <= 2x the floor", f);
    }
    if (s.maxBridgePct > 0) {
        std::snprintf(f, sizeof f, "%.2f %%", r.cpu.bridge);
        check(r.cpu.bridge <= s.maxBridgePct, "whole bridge <= 5 % of a core", f);
    }
    if (s.maxBridgeTimesFloor > 0) {
        std::snprintf(f, sizeof f, "%.2fx (%.2f %%)", r.cpu.bridge / r.floorPct, r.cpu.bridge);
        check(r.cpu.bridge <= s.maxBridgeTimesFloor * r.floorPct, "whole bridge <= 1.2x the floor", f);
    }
    if (s.maxP99Us > 0) {
        std::snprintf(f, sizeof f, "%.0f us", r.latencyUs.p99);
        check(r.latencyUs.p99 <= s.maxP99Us, "datagram -> interface p99 <= 1 ms", f);
    }
    if (s.noDrop) {
        const uint64_t lost = r.sentMapped > r.countedMapped + r.sendFailed ? r.sentMapped - r.countedMapped : 0;
        std::snprintf(f, sizeof f, "%llu lost, %llu dropped", static_cast<unsigned long long>(lost),
                      static_cast<unsigned long long>(r.socketDrops));
        check(lost == 0 && r.socketDrops == 0 && r.sendFailed == 0, "no datagram of a mapped universe lost", f);
    }
    if (s.paced) {
        const double wire = 1000.0 / kWireFrameMs;
        const double offered = s.traffic.rateHz * s.traffic.sources;
        std::snprintf(f, sizeof f, "%.1f/s (offered %.0f/s)", r.framesPerInterfaceSecond, offered);
        check(r.framesPerInterfaceSecond <= wire * 1.1, "interfaces written at their own rate (~43/s)", f);
    }
    if (s.maxIdlePct > 0) {
        std::snprintf(f, sizeof f, "%.2f %% (check %.2f %%)", r.cpu.bridge, r.cpu.processLessOthers);
        check(r.cpu.processLessOthers <= s.maxIdlePct, "idle <= 0.5 % of a core", f);
    }
    if (s.maxRepliesPerSecond > 0) {
        std::snprintf(f, sizeof f, "%.1f/s (gap >= %.0f ms), bridge %.2f %%", r.repliesPerSecond, r.shortestAnswerGapMs,
                      r.cpu.bridge);
        // An answer a second at most: the rate is 32 a second within the
        // bridge's millisecond clock.
        check(r.shortestAnswerGapMs >= 999 && r.repliesPerSecond <= s.maxRepliesPerSecond * 1.002,
              "<= 32 ArtPollReply/s to the poller", f);
    }
    return all;
}

std::vector<Scenario> Scenarios()
{
    std::vector<Scenario> all;
    auto add = [&](Scenario s) {
        if (s.interfaces == 0 && s.absent == 0) s.interfaces = s.traffic.mapped;
        all.push_back(s);
    };
    Scenario a{"64 univ x 44 Hz x 2 sources", {false, 64, 0, 2, 44}};
    a.maxIoTimesFloor = 2, a.maxBridgePct = 5, a.maxP99Us = 1000, a.noDrop = true;
    add(a);
    Scenario b{"64 univ x 44 Hz x 8 sources, wire-timed", {false, 64, 0, 8, 44}};
    b.wireTimed = true, b.maxIoTimesFloor = 2, b.paced = true, b.noDrop = true;
    add(b);
    Scenario c{"4 mapped amid 1,000 unmapped Art-Net x 44 Hz", {true, 4, 1000, 1, 44}};
    c.maxBridgeTimesFloor = 1.2, c.noDrop = true;
    add(c);
    Scenario d{"256 univ x 44 Hz x 2 sources", {false, 256, 0, 2, 44}};
    d.noDrop = true;
    add(d);
    Scenario e{"32 interfaces absent, idle", {false, 0, 0, 1, 0}};
    e.absent = 32, e.maxIdlePct = 0.5;
    add(e);
    Scenario f{"1,000 ArtPoll/s from one address, 32 ports", {true, 0, 0, 1, 0}};
    f.interfaces = 32, f.artnetPorts = true, f.pollRate = 1000, f.maxRepliesPerSecond = 32;
    add(f);
    return all;
}

std::string LoadAverage()
{
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::string log = "/dev/null";
    std::string only;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = argv[++i];
        } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
            only = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--log FILE] [--only NAME-PREFIX]\n", argv[0]);
            return 2;
        }
    }
    const std::string why = WhyNotPrivateLoopback();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "bridge_bench: refusing to run: %s. It sends datagrams and must run in a private network "
                     "namespace with only the loopback up: bench/run_bridge_bench.sh\n",
                     why.c_str());
        return 1;
    }
    // The bridge's log lines go to the log file, the table to standard output.
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) return 1;
    std::printf("bridge_bench: %.0f s per run; load average at start %s\n\n", seconds, LoadAverage().c_str());
    PrintHeader();
    std::vector<std::pair<Scenario, Result>> results;
    for (const Scenario& s : Scenarios()) {
        if (!only.empty() && std::string(s.name).rfind(only, 0) != 0) continue;
        results.emplace_back(s, Run(s, seconds));
        PrintRow(s, results.back().second);
        std::fflush(stdout);
    }
    std::printf(
        "\ndgram/s: datagrams offered a second; floor%%: a bare loop taking the same stream with one blocking "
        "receive\neach, %% of one core; I/O %%: the bridge's I/O thread (receive, decode, route, merge); "
        "bridge%%: the I/O\nthread, the interfaces' threads and the library's; xfloor: that figure over the "
        "floor; p50/p99:\ndatagram sent -> its frame handed to the simulated interface (datagrams whose levels "
        "a newer merge\nreplaced have no sample); lost: datagrams of mapped universes not counted by the bridge; "
        "sockdr: the\nreceiving socket's drops (kernel); frames/s: frames written per interface a second. "
        "Wire-timed\ninterfaces hold each frame %u ms, as one sending full DMX512 frames does.\n\n",
        kWireFrameMs);
    bool all = true;
    for (const auto& [s, r] : results) {
        std::printf("%s\n", s.name);
        all = PrintTargets(s, r) && all;
    }
    std::printf("\nbridge_bench: load average at end %s; targets %s\n", LoadAverage().c_str(),
                all ? "all met" : "NOT all met");
    for (const auto& [s, r] : results) {
        if (!r.ok) return 1;
    }
    return 0;
}
