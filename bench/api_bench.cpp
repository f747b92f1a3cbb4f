// What the public calls cost, measured through them with simulated USB
// interfaces in the system's place, each beside the bare cost of what it has
// to do at the least, measured in the same run:
//
//   BM_BareRoundTrip        two threads wake each other through the library's
//                           own events: round trips/s, and half of one as the
//                           cost of one hand-off from thread to thread.
//   BM_WriteIdle            one Vexa_Write on a handle with nothing in flight.
//   BM_WriteLoop            Vexa_Write(..., VEXA_INFINITE) back to back, the
//                           device ending each write at once on its own
//                           thread: frames/s that reach the device.
//   BM_ReadLatency          from the end of the transfer that carries a
//                           frame's last IN packet to Vexa_Read returning it.
//   BM_ManyHandles/N        N handles written at 44 Hz by one application
//                           thread, a simulated host controller ending every
//                           write due at its next 1 ms frame boundary, all
//                           the ends of a frame together, on one thread.
//   BM_HostFloor/N          the same host and the same writes at 44 Hz with
//                           nothing behind them: the harness submits each
//                           write straight to the simulated device. What the
//                           process spends here is the floor that
//                           BM_ManyHandles's process CPU stands on.
//   BM_CloseReadsOutstanding  Vexa_Close with sixteen reads outstanding.
//
// CPU time is counted per thread: the library's (the application thread in
// its calls and the worker) apart from the simulated devices' own threads and
// the simulated host's, which stand in for hardware; all are printed. Library
// code that runs on the host's thread (recording a transfer's end and waking
// the worker, as it would on the system's USB event thread) is not in the
// library's per-thread figure; the process's CPU less the host's floor (same
// host, same transfers, no library) bounds it from above, and is printed too. Heap allocations are counted
// per bucket (alloc_counter.h): calls into the simulation in its own, all
// other threads' together as the library's.
//
// After the benchmarks, the program prints the ratios between figures of
// this run and the targets they are held to.
#define VEXA_STATIC  // linked with the library's objects
#include "vexa.h"

#include <benchmark/benchmark.h>

#include "alloc_counter.h"
#include "thread_cpu.h"

#if __has_include("sim/sim_usb.h")

#include <dirent.h>
#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "api/device_handle.h"
#include "common/fake_interfaces.h"
#include "common/frames.h"
#include "os/os_sync.h"
#include "sim/sim_usb.h"
#include "sim_watch.h"

namespace {

using alloc_counter::BucketScope;
using Clock = std::chrono::steady_clock;

constexpr uint32_t kFrameSize = 513;
constexpr int kStreamSeconds = 3;
constexpr double kRateHz = 44.0;

// Figures kept for the summary, by name; a benchmark run again overwrites
// its own.
std::map<std::string, double>& Figures()
{
    static std::map<std::string, double> figures;
    return figures;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// --- CPU time -----------------------------------------------------------------

double ThreadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}


// What the process spent: the library's threads (the calling thread and the
// worker) and every thread together.
struct CpuMark {
    double library;
    double process;
    Clock::time_point wall;
};

// The simulated host's thread, named so that its time can be told apart; what
// it allocates is the simulation's.
constexpr const char* kHostThread = "vexa-sim-host";
void NameHostThread()
{
    pthread_setname_np(pthread_self(), kHostThread);
    alloc_counter::currentBucket = alloc_counter::kSim;
}

CpuMark MarkCpu()
{
    return {ThreadCpuSeconds() + NamedThreadsCpuSeconds("vexa-worker") + NamedThreadsCpuSeconds("vexa-usb-events"),
            ProcessCpuSeconds(), Clock::now()};
}

// Heap allocations outside the simulation since the mark.
struct AllocMark {
    uint64_t outside;  // the library's bucket and every unnamed thread's
    uint64_t calls;    // the library's bucket alone: inside the calls
    uint64_t sim;
};

AllocMark MarkAllocs()
{
    const uint64_t calls = alloc_counter::Read(alloc_counter::kLibrary).allocations;
    return {calls + alloc_counter::Read(alloc_counter::kOther).allocations, calls,
            alloc_counter::Read(alloc_counter::kSim).allocations};
}

// --- the rig: simulated interfaces listed, open handles -----------------------

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

common::FakeSystem attached;

// N simulated USB interfaces in the interface list, with identifiers 7001 and
// on, and a handle open on each; with a host, its frames end the transfers.
// Members go in reverse order: handles close before the devices, the devices
// before the host, and the tables go last.
class Rig {
public:
    explicit Rig(int count, sim::Completion completion, uint32_t delayMs = 0)
    {
        if (completion == sim::Completion::Host) host = std::make_unique<sim::SimHost>(&NameHostThread);
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        for (int n = 1; n <= count; ++n) {
            const std::string path = "\\\\?\\sim#apibench#" + std::to_string(n);
            devices.push_back(std::make_unique<sim::SimDevice>(path));
            if (host != nullptr) {
                devices.back()->UseHost(host.get(), delayMs);
            } else {
                devices.back()->SetCompletion(completion, delayMs);
            }
            attached.classes[0].members.push_back(
                {Utf16(path), Utf16("USB\\VID_0000&PID_0000\\" + std::to_string(7000 + n)), false, u""});
        }
        os::InstallInterfaceSource(common::FakeSource());
    }
    ~Rig()
    {
        CloseAll();
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    // Opens a handle on every interface; the error, or null.
    const char* OpenAll()
    {
        for (size_t i = 0; i < devices.size(); ++i) {
            handles.push_back(Vexa_OpenIDA(std::to_string(7001 + i).c_str()));
            if (handles.back() == nullptr) return "an interface did not open";
        }
        return nullptr;
    }
    void CloseAll()
    {
        for (VexaHandle h : handles) Vexa_Close(h);
        handles.clear();
    }

    // Frames that reached device i since the last call, forgotten at once so
    // that long runs keep no record of them.
    size_t TakeFrames(size_t i)
    {
        BucketScope sim(alloc_counter::kSim);
        return devices[i]->TakeWrites().size();
    }

    simwatch::WatchedInstalled installed;
    std::unique_ptr<sim::SimHost> host;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
    std::vector<VexaHandle> handles;
};

std::vector<uint8_t> FullFrame(uint8_t seed) { return common::MakeFrame(kFrameSize, seed); }

// Waits until the predicate holds, yielding; false after five seconds.
template <typename Predicate>
bool AwaitTrue(Predicate done)
{
    const auto end = Clock::now() + std::chrono::seconds(5);
    while (!done()) {
        if (Clock::now() > end) return false;
        std::this_thread::yield();
    }
    return true;
}

// Sorted samples' quantile.
double Quantile(std::vector<double>& samples, double q)
{
    if (samples.empty()) return 0;
    std::sort(samples.begin(), samples.end());
    return samples[std::min(samples.size() - 1, static_cast<size_t>(q * static_cast<double>(samples.size())))];
}

// --- the bare hand-off ----------------------------------------------------------

void BM_BareRoundTrip(benchmark::State& state)
{
    os::Event ping;
    os::Event pong;
    if (!ping.Create() || !pong.Create()) {
        state.SkipWithError("events could not be created");
        return;
    }
    std::atomic<bool> stop{false};
    std::thread partner([&] {
        for (;;) {
            os::WaitForEvent(ping.Handle(), VEXA_INFINITE);
            ping.Reset();
            if (stop.load()) return;
            pong.Set();
        }
    });
    const auto start = Clock::now();
    for (auto _ : state) {
        ping.Set();
        os::WaitForEvent(pong.Handle(), VEXA_INFINITE);
        pong.Reset();
    }
    const double elapsed = Seconds(Clock::now() - start);
    stop.store(true);
    ping.Set();
    partner.join();

    const double trips = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
    state.SetItemsProcessed(state.iterations());
    state.counters["round_trips_per_s"] = trips / elapsed;
    state.counters["handoff_ns"] = elapsed / trips / 2 * 1e9;
    Figures()["round_trips_per_s"] = trips / elapsed;
    Figures()["handoff_ns"] = elapsed / trips / 2 * 1e9;
}
BENCHMARK(BM_BareRoundTrip)->UseRealTime();

// --- Vexa_Write on an idle handle --------------------------------------------------

void BM_WriteIdle(benchmark::State& state)
{
    Rig rig(1, sim::Completion::Thread);
    if (const char* error = rig.OpenAll()) {
        state.SkipWithError(error);
        return;
    }
    VexaHandle h = rig.handles[0];
    auto* handle = reinterpret_cast<CDeviceHandle*>(h);
    std::vector<uint8_t> frame = FullFrame(1);
    uint64_t sent = 0;
    std::vector<double> calls;
    for (auto _ : state) {
        frame[1] = static_cast<uint8_t>(sent);
        const auto start = Clock::now();
        const int ok = Vexa_Write(h, frame.data(), kFrameSize, 1000);
        const auto took = Clock::now() - start;
        state.SetIterationTime(Seconds(took));
        calls.push_back(Seconds(took) * 1e9);
        // Idle again: the transport has seen the write end, the worker's pass
        // that handled it is over (it held the lock), and the buffer is back.
        if (ok != 1 || !simwatch::watch.WaitFor(++sent)) {
            state.SkipWithError("a write did not end");
            break;
        }
        {
            CLibLock lock(handle->context);
        }
        if (!AwaitTrue([&] { return handle->outputFree.IsSet(); })) {
            state.SkipWithError("the buffer did not come back");
            break;
        }
        if ((sent & 1023) == 0) rig.TakeFrames(0);
    }
    state.counters["p50_ns"] = Quantile(calls, 0.50);
    state.counters["p99_ns"] = Quantile(calls, 0.99);
    Figures()["write_idle_ns"] = Quantile(calls, 0.50);
}
BENCHMARK(BM_WriteIdle)->UseManualTime();

// --- frames per second through one handle ------------------------------------------

void BM_WriteLoop(benchmark::State& state)
{
    Rig rig(1, sim::Completion::Thread);
    if (const char* error = rig.OpenAll()) {
        state.SkipWithError(error);
        return;
    }
    VexaHandle h = rig.handles[0];
    std::vector<uint8_t> frame = FullFrame(2);
    for (int i = 0; i < 64; ++i) Vexa_Write(h, frame.data(), kFrameSize, VEXA_INFINITE);  // warm-up
    rig.TakeFrames(0);

    uint64_t written = 0;
    uint64_t reached = 0;
    const AllocMark allocs = MarkAllocs();
    const auto start = Clock::now();
    for (auto _ : state) {
        frame[1] = static_cast<uint8_t>(written);
        int ok;
        {
            BucketScope library(alloc_counter::kLibrary);
            ok = Vexa_Write(h, frame.data(), kFrameSize, VEXA_INFINITE);
        }
        if (ok != 1) {
            state.SkipWithError("a write failed");
            break;
        }
        if ((++written & 4095) == 0) reached += rig.TakeFrames(0);
    }
    const double elapsed = Seconds(Clock::now() - start);
    const AllocMark after = MarkAllocs();
    // The last frames are still on their way; every one must arrive.
    if (!AwaitTrue([&] {
            reached += rig.TakeFrames(0);
            return reached >= written;
        })) {
        state.SkipWithError("frames written did not reach the device");
    }
    const double frames = static_cast<double>(std::max<uint64_t>(written, 1));
    state.SetItemsProcessed(state.iterations());
    state.counters["frames_per_s"] = frames / elapsed;
    state.counters["allocs_per_frame"] = static_cast<double>(after.outside - allocs.outside) / frames;
    Figures()["frames_per_s"] = frames / elapsed;
    Figures()["allocs_per_frame/loop"] = state.counters["allocs_per_frame"];
}
BENCHMARK(BM_WriteLoop)->UseRealTime();

// --- latency of input ----------------------------------------------------------------

void BM_ReadLatency(benchmark::State& state)
{
    // The read that takes the last packet ends inside FeedIn, as the system
    // reports a finished transfer: the latency starts there.
    Rig rig(1, sim::Completion::Inline);
    if (const char* error = rig.OpenAll()) {
        state.SkipWithError(error);
        return;
    }
    VexaHandle h = rig.handles[0];
    sim::SimDevice& device = *rig.devices[0];
    const common::Bytes stream = common::Stream(FullFrame(3));

    std::mutex mutex;
    std::condition_variable wake;
    uint64_t asked = 0;
    bool stop = false;
    std::atomic<int64_t> lastPacketNs{0};
    std::thread feeder([&] {
        BucketScope sim(alloc_counter::kSim);
        uint64_t served = 0;
        for (;;) {
            {
                std::unique_lock<std::mutex> lock(mutex);
                wake.wait(lock, [&] { return stop || asked > served; });
                if (stop) return;
                served = asked;
            }
            // Let the reader block first.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
            for (size_t at = 0; at < stream.size(); at += kPacketSize) {
                const size_t end = std::min(stream.size(), at + kPacketSize);
                if (end == stream.size()) lastPacketNs.store(Clock::now().time_since_epoch().count());
                device.FeedIn(common::Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                            stream.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        }
    });

    std::vector<double> latencies;
    uint8_t buffer[kFrameSize];
    for (auto _ : state) {
        {
            std::lock_guard<std::mutex> guard(mutex);
            ++asked;
        }
        wake.notify_one();
        const int n = Vexa_Read(h, buffer, kFrameSize, 5000);
        const int64_t took = Clock::now().time_since_epoch().count() - lastPacketNs.load();
        if (n != static_cast<int>(kFrameSize)) {
            state.SkipWithError("a frame was not read");
            break;
        }
        state.SetIterationTime(static_cast<double>(took) * 1e-9);
        latencies.push_back(static_cast<double>(took) * 1e-3);
    }
    {
        std::lock_guard<std::mutex> guard(mutex);
        stop = true;
    }
    wake.notify_one();
    feeder.join();
    state.counters["p50_us"] = Quantile(latencies, 0.50);
    state.counters["p99_us"] = Quantile(latencies, 0.99);
    Figures()["read_p50_us"] = state.counters["p50_us"];
    Figures()["read_p99_us"] = state.counters["p99_us"];
}
BENCHMARK(BM_ReadLatency)->UseManualTime();

// --- many handles at 44 Hz -----------------------------------------------------------

void BM_ManyHandles(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    Rig rig(count, sim::Completion::Host);
    if (const char* error = rig.OpenAll()) {
        state.SkipWithError(error);
        return;
    }
    std::vector<uint8_t> frame = FullFrame(4);
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kRateHz));
    uint64_t written = 0;
    uint64_t failed = 0;
    // One frame on every handle first: one-time growth (the worker's wait
    // set, the simulation's records) happens before the window.
    for (VexaHandle h : rig.handles) Vexa_Write(h, frame.data(), kFrameSize, 100);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (size_t i = 0; i < rig.devices.size(); ++i) rig.TakeFrames(i);
    for (auto _ : state) {
        // The marks of CPU time read files (and allocate): outside the
        // window of the allocation count.
        const CpuMark start = MarkCpu();
        const double hostStart = NamedThreadsCpuSeconds(kHostThread);
        const AllocMark allocs = MarkAllocs();
        auto tick = start.wall;
        const auto end = start.wall + std::chrono::seconds(kStreamSeconds);
        while (tick < end) {
            frame[1] = static_cast<uint8_t>(written);
            {
                BucketScope library(alloc_counter::kLibrary);
                for (VexaHandle h : rig.handles) {
                    if (Vexa_Write(h, frame.data(), kFrameSize, 100) == 1) {
                        ++written;
                    } else {
                        ++failed;
                    }
                }
            }
            tick += period;
            std::this_thread::sleep_until(tick);
        }
        const AllocMark after = MarkAllocs();
        const CpuMark stop = MarkCpu();
        const double hostStop = NamedThreadsCpuSeconds(kHostThread);
        const double frames = static_cast<double>(std::max<uint64_t>(written, 1));
        const double wall = Seconds(stop.wall - start.wall);
        state.counters["host_cpu_pct"] = (hostStop - hostStart) / wall * 100;
        state.SetIterationTime(wall);
        state.counters["cpu_ns_per_frame"] = (stop.library - start.library) * 1e9 / frames;
        state.counters["cpu_pct"] = (stop.library - start.library) / wall * 100;
        state.counters["process_cpu_ns_per_frame"] = (stop.process - start.process) * 1e9 / frames;
        state.counters["process_cpu_pct"] = (stop.process - start.process) / wall * 100;
        state.counters["allocs_per_frame"] = static_cast<double>(after.outside - allocs.outside) / frames;
        state.counters["call_allocs"] = static_cast<double>(after.calls - allocs.calls);
    }
    // Every frame written reached its device.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    uint64_t reached = 0;
    for (size_t i = 0; i < rig.devices.size(); ++i) reached += rig.TakeFrames(i);
    if (failed != 0 || reached != written) state.SkipWithError("frames were lost or writes failed");
    state.counters["frames"] = static_cast<double>(written);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
    const std::string n = std::to_string(count);
    Figures()["cpu_ns_per_frame/" + n] = state.counters["cpu_ns_per_frame"];
    Figures()["cpu_pct/" + n] = state.counters["cpu_pct"];
    Figures()["process_cpu_pct/" + n] = state.counters["process_cpu_pct"];
    Figures()["host_cpu_pct/" + n] = state.counters["host_cpu_pct"];
    Figures()["allocs_per_frame/" + n] = state.counters["allocs_per_frame"];
}
BENCHMARK(BM_ManyHandles)
    ->Arg(1)
    ->Arg(16)
    ->Arg(64)
    ->Arg(256)
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

// --- the simulated host's own floor --------------------------------------------------

// The transfers of BM_ManyHandles with nothing behind them: the harness
// thread opens each simulated device through the simulation's table and, at
// 44 Hz, submits one write of a full frame's stream to each; the host ends
// them at its frame boundaries. Nobody waits for the ends: a write whose
// record is still unfinished at the next tick is counted late and skipped.
void BM_HostFloor(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    const os::UsbOps* ops = sim::Table();
    sim::SimHost host(&NameHostThread);
    struct Device {
        std::unique_ptr<sim::SimDevice> sim;
        os::UsbHandle file = 0;
        os::UsbHandle iface = 0;
        os::UsbOverlapped record{};
    };
    std::vector<Device> devices(static_cast<size_t>(count));
    for (int n = 0; n < count; ++n) {
        Device& d = devices[static_cast<size_t>(n)];
        const std::string path = "\\\\?\\sim#hostfloor#" + std::to_string(n);
        d.sim = std::make_unique<sim::SimDevice>(path);
        d.sim->UseHost(&host);
        if (ops->openFile(path.c_str(), &d.file) != OpenResult::Ok || !ops->initialize(d.file, &d.iface)) {
            state.SkipWithError("a simulated device did not open");
            return;
        }
        d.record.finished.store(1);
    }
    const common::Bytes stream = common::Stream(FullFrame(5));
    std::vector<uint8_t> buffer(stream.begin(), stream.end());
    const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(1.0 / kRateHz));
    uint64_t written = 0;
    uint64_t late = 0;
    for (auto _ : state) {
        const double processStart = ProcessCpuSeconds();
        const double hostStart = NamedThreadsCpuSeconds(kHostThread);
        const auto start = Clock::now();
        auto tick = start;
        const auto end = start + std::chrono::seconds(kStreamSeconds);
        while (tick < end) {
            for (Device& d : devices) {
                if (d.record.finished.load(std::memory_order_acquire) == 0) {
                    ++late;
                    continue;
                }
                os::UsbOverlappedPrepare(&d.record, 0);
                uint32_t moved = 0;
                if (ops->writePipe(d.iface, sim::kOutEndpoint, buffer.data(), static_cast<uint32_t>(buffer.size()),
                                   &moved, &d.record) == os::UsbResult::Pending) {
                    ++written;
                }
            }
            tick += period;
            std::this_thread::sleep_until(tick);
        }
        const double wall = Seconds(Clock::now() - start);
        const double processCpu = ProcessCpuSeconds() - processStart;
        const double hostCpu = NamedThreadsCpuSeconds(kHostThread) - hostStart;
        state.SetIterationTime(wall);
        state.counters["process_cpu_pct"] = processCpu / wall * 100;
        state.counters["host_cpu_pct"] = hostCpu / wall * 100;
        state.counters["host_frames_per_s"] = static_cast<double>(host.Frames()) / wall;
    }
    for (Device& d : devices) d.sim->TakeWrites();
    state.counters["late"] = static_cast<double>(late);
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(written), benchmark::Counter::kIsRate);
    const std::string n = std::to_string(count);
    Figures()["floor_process_cpu_pct/" + n] = state.counters["process_cpu_pct"];
    Figures()["floor_host_cpu_pct/" + n] = state.counters["host_cpu_pct"];
    for (Device& d : devices) {
        ops->free(d.iface);
        ops->closeFile(d.file);
    }
}
BENCHMARK(BM_HostFloor)->Arg(1)->Arg(64)->Arg(256)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

// --- closing with reads outstanding ----------------------------------------------------

void BM_CloseReadsOutstanding(benchmark::State& state)
{
    Rig rig(1, sim::Completion::Thread);
    std::vector<double> closes;
    for (auto _ : state) {
        if (const char* error = rig.OpenAll()) {
            state.SkipWithError(error);
            break;
        }
        sim::SimDevice& device = *rig.devices[0];
        if (!AwaitTrue([&] { return device.Pending(sim::Kind::Read) == 16; })) {
            state.SkipWithError("the handle did not keep sixteen reads outstanding");
            break;
        }
        const auto start = Clock::now();
        rig.CloseAll();
        const auto took = Clock::now() - start;
        state.SetIterationTime(Seconds(took));
        closes.push_back(Seconds(took) * 1e3);
    }
    state.counters["p50_ms"] = Quantile(closes, 0.50);
    state.counters["p99_ms"] = Quantile(closes, 0.99);
    Figures()["close_p99_ms"] = state.counters["p99_ms"];
    state.counters["max_ms"] = closes.empty() ? 0 : *std::max_element(closes.begin(), closes.end());
    Figures()["close_max_ms"] = state.counters["max_ms"];
}
BENCHMARK(BM_CloseReadsOutstanding)->UseManualTime()->Unit(benchmark::kMicrosecond);

// --- the summary -----------------------------------------------------------------------

struct Ratio {
    const char* what;
    const char* numerator;
    const char* denominator;  // null: the figure itself
    const char* target;
};

void PrintSummary()
{
    const Ratio ratios[] = {
        {"Vexa_Write idle / bare hand-off", "write_idle_ns", "handoff_ns", "<= 3"},
        {"frames/s one handle / bare round trips/s", "frames_per_s", "round_trips_per_s", ">= 1"},
        {"CPU per frame, 256 handles / 1 handle", "cpu_ns_per_frame/256", "cpu_ns_per_frame/1", "<= 1"},
        {"CPU per frame at 64 handles, us", "cpu_us_per_frame/64", nullptr, "<= 15"},
        {"CPU at 256 handles, % of one core (library)", "cpu_pct/256", nullptr, "<= 10"},
        {"  process CPU at 256, with the simulated host", "process_cpu_pct/256", nullptr, "-"},
        {"  the simulated host's thread in it", "host_cpu_pct/256", nullptr, "-"},
        {"  host floor at 256: process CPU, no library", "floor_process_cpu_pct/256", nullptr, "-"},
        {"  host floor at 256: the host's thread", "floor_host_cpu_pct/256", nullptr, "-"},
        {"  process less floor at 256 (library, any thread)", "above_floor_pct/256", nullptr, "<= 10"},
        {"heap allocations per frame (write loop)", "allocs_per_frame/loop", nullptr, "0"},
        {"heap allocations per frame (256 handles)", "allocs_per_frame/256", nullptr, "0"},
        {"IN to Vexa_Read p50, us", "read_p50_us", nullptr, "-"},
        {"IN to Vexa_Read p99, us", "read_p99_us", nullptr, "<= 1000"},
        {"Vexa_Close, 16 reads outstanding, p99 ms", "close_p99_ms", nullptr, "<= 20"},
        {"Vexa_Close, 16 reads outstanding, max ms", "close_max_ms", nullptr, "<= 20"},
    };
    auto& figures = Figures();
    if (figures.count("cpu_ns_per_frame/64") != 0)
        figures["cpu_us_per_frame/64"] = figures["cpu_ns_per_frame/64"] / 1000;
    if (figures.count("process_cpu_pct/256") != 0 && figures.count("floor_process_cpu_pct/256") != 0) {
        figures["above_floor_pct/256"] = figures["process_cpu_pct/256"] - figures["floor_process_cpu_pct/256"];
    }
    std::printf("\n%-50s %12s  %s\n", "figure of this run", "value", "target");
    for (const Ratio& r : ratios) {
        const auto num = figures.find(r.numerator);
        const auto den = r.denominator != nullptr ? figures.find(r.denominator) : figures.end();
        if (num == figures.end() || (r.denominator != nullptr && (den == figures.end() || den->second == 0))) {
            std::printf("%-50s %12s  %s\n", r.what, "not run", r.target);
            continue;
        }
        const double value = r.denominator != nullptr ? num->second / den->second : num->second;
        std::printf("%-50s %12.3f  %s\n", r.what, value, r.target);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    PrintSummary();
    return 0;
}

#else  // no simulated interface on the include path

BENCHMARK_MAIN();

#endif
