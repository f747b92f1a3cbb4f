// bridge_bench's stand-ins for the hardware: simulated interfaces 7001 and on,
// served by a simulated host controller with 1 ms frames, and the markers
// that tell when each datagram's levels reached an interface; and the CPU
// accounts of the process's threads.
#pragma once
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "sim/sim_usb.h"

namespace bench {

using Clock = std::chrono::steady_clock;

constexpr const char* kSenderThread = "bench-send";
constexpr const char* kFloorThread = "bench-floor";
constexpr const char* kPollerThread = "bench-poll";
constexpr const char* kHostThread = "vexa-sim-host";
// The bridge's I/O thread; the threads the bridge starts take its name.
constexpr const char* kBridgeThread = "bridge-io";
constexpr int kFirstId = 7001;
// The time a full DMX512 frame (break, mark after break, 513 slots of 44 us)
// takes on the wire, which an interface that sends as it takes frames holds
// each transfer for.
constexpr uint32_t kWireFrameMs = 23;
// Slots 1 + 4 k to 4 + 4 k carry source k's marker (from Markers::firstSlot
// when that is set).
constexpr size_t kMaxMarkedSources = 8;

int64_t NowNs();

// When each datagram was sent, and when a frame holding its marker was handed
// to an interface (0: never).
struct Markers {
    std::vector<int64_t> sentNs;
    std::unique_ptr<std::atomic<int64_t>[]> seenNs;
    size_t count = 0;
    size_t sources = 1;    // marked sources per universe
    size_t firstSlot = 1;  // where the first source's marker starts

    Markers(size_t n, size_t markedSources);
    void Seen(uint32_t marker, int64_t now);
};

// While set, every frame written to an interface marks what it carries.
void WatchFrames(Markers* markers);
// Frames handed to the simulated interfaces so far (one transfer each).
uint64_t FramesToInterfaces();

class Rig {
public:
    // `count` interfaces, attached; wire-timed ones hold each transfer
    // kWireFrameMs. realDiscovery: the system's own enumeration instead of
    // the simulated list (the idle run measures the real look).
    Rig(int count, bool wireTimed, bool realDiscovery);
    ~Rig();
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool AllOpen() const;
    // Forgets what the devices recorded (long runs keep no record).
    void Drain();

private:
    std::unique_ptr<sim::SimHost> host_;
    std::vector<std::unique_ptr<sim::SimDevice>> devices_;
    bool realDiscovery_;
};

// --- CPU --------------------------------------------------------------------------

double CpuSecondsOfTask(long tid);
double ProcessCpuSeconds();
double ThisThreadCpuSeconds();

// The bridge's threads (its I/O thread, the interfaces' threads, which take
// its name, and the library's) and the stand-ins, at one moment.
struct CpuMark {
    double process, io, named, library, sender, host, harness, floor, poller;
    uint64_t frames;
    Clock::time_point wall;
};

CpuMark MarkCpu(long ioTid);

struct CpuShares {
    double io = 0, writers = 0, library = 0, bridge = 0, host = 0;
    double processLessOthers = 0;  // the whole process less every stand-in: a check of `bridge`
    double framesPerSecond = 0;    // to all interfaces together
};

CpuShares SharesBetween(const CpuMark& before, const CpuMark& after);

}  // namespace bench
