// One 513-byte frame at a time through the USB engine and the simulated
// interface, with a real worker: how many frames per second make the whole
// round trip, and how many heap allocations each one costs the library.
//
// One iteration is one frame's round trip: the frame request is queued and
// PumpOutput runs, the engine encodes the frame and the transport submits the
// write, the simulation ends it, and the transport's completion (OnWriteDone)
// runs on the worker. The iteration ends when the transport has seen the end
// of the write; the next one cannot start earlier, because it takes the
// dispatcher lock that the worker holds until OnWriteDone has returned. So
// only one write is ever in flight and frames/s is the reciprocal of the
// round-trip time. Waiting for the frame request's own completion would not
// do: it completes as soon as SendFrame has returned, before the write ends.
//
// A noted event has the worker queue the frame and pump, so that the
// transport's completion runs on the worker whenever the write ends:
//
//   sim_thread        the simulation ends the write on its own thread; the
//                     worker sees the request's event and completes it.
//   inline_on_worker  the simulation ends the write inside the call, and the
//                     transport completes it right there, on the worker.
//
// sim_thread_caller_pumps queues and pumps on the benchmark thread, as an
// application's data call does. The write then often ends (on a busy machine,
// the simulation's thread runs at once) before the submitting thread first
// looks at it, and its completion runs on that thread, inside PumpOutput;
// off_worker/frame says how often.
//
// Allocations are counted per bucket (see alloc_counter.h). The library's
// bucket holds everything the worker allocates and what the benchmark thread
// allocates while it is inside the engine; calls into the simulation are
// counted apart, because the simulation records every write it sees (a copy
// of its bytes), which the library's data path never asks for. The counts
// cover the timed iterations only, after a warm-up that lets one-time growth
// (the worker's wait set, the simulation's containers) happen first.
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#if __has_include("sim/sim_usb.h")

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "engines/dmxio_usb.h"
#include "engines/packet_stream.h"
#include "framework/lasyncevent.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_seams.h"
#include "sim/sim_usb.h"
#include "sim_watch.h"

namespace {

using alloc_counter::BucketScope;
using simwatch::kWriteTimeout;
using simwatch::onWorker;
using simwatch::watch;
using simwatch::WatchedInstalled;

constexpr const char* kPath = "\\\\?\\sim#bench#0001";
constexpr int kWarmUpFrames = 256;

// --- the harness on the engine's side ---------------------------------------------

// The engine's parent: a close notice means a write failed.
class Holder : public LHandler {
public:
    Holder() : LHandler(nullptr) {}
    LMessage Route(const LMessage& message) override
    {
        if (message.Is(kCDmxIo_Close)) {
            closes.fetch_add(1);
            return LMessage::Consumed();
        }
        return LHandler::Route(message);
    }
    std::atomic<int> closes{0};
};

// Runs on the worker when its event is noted: names the worker's allocation
// bucket, and, when a frame is handed over, queues it and pumps, as a caller
// on the worker would.
class WorkerFeeder : public LHandler {
public:
    explicit WorkerFeeder(LDispatcher* dispatcher) : LHandler(nullptr), event(this, dispatcher) {}
    LMessage Route(const LMessage& message) override
    {
        if (message.sender == &event && message.Is(kLAsyncEvent_Note)) {
            alloc_counter::currentBucket = alloc_counter::kLibrary;
            onWorker = true;
            marked.store(true);
            if (engine != nullptr && frame != nullptr) {
                engine->SubmitOutput(frame);
            }
            return LMessage::Consumed();
        }
        return LHandler::Route(message);
    }

    LAsyncEvent event;
    std::atomic<bool> marked{false};
    // Set before the event is noted, under the dispatcher lock.
    CDmxIoUsb* engine = nullptr;
    CDmxFrameRequest* frame = nullptr;
};

// A frame request that counts its completions.
struct Frame : CDmxFrameRequest {
    Frame() : CDmxFrameRequest(0, &Frame::Done) { context = reinterpret_cast<uint64_t>(this); }
    static void Done(uint64_t context, LRequest*) { reinterpret_cast<Frame*>(context)->completions.fetch_add(1); }
    std::atomic<uint64_t> completions{0};
};

enum class Submitter { BenchmarkThread, Worker };

// CPU time of all threads of the process: the library's, the simulation's
// and the harness's work for a frame, whatever the wake-ups cost in waiting.
double ProcessCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

struct Snapshot {
    alloc_counter::Counts library;
    alloc_counter::Counts sim;
    alloc_counter::Counts other;
    uint64_t completions;
    uint64_t offWorker;
    double cpuSeconds;
};

// One simulated interface and one open engine. Members go in reverse order:
// the engine before the frame it completed, its parent and the device it
// uses; everything before the dispatcher.
struct Rig {
    WatchedInstalled installed;
    LThreadDispatcher dispatcher{nullptr};
    sim::SimDevice device{kPath};
    Holder holder;
    WorkerFeeder feeder{&dispatcher};
    Frame frame;
    std::unique_ptr<CDmxIoUsb> engine;
    Submitter submitter = Submitter::BenchmarkThread;
    uint64_t sent = 0;

    // Empty on success, else what went wrong.
    const char* Open(sim::Completion completion, Submitter by)
    {
        if (!dispatcher.IsRunning()) return "the dispatcher's worker did not start";
        submitter = by;
        device.SetCompletion(completion);
        engine = std::make_unique<CDmxIoUsb>(&holder, &dispatcher);
        CDmxIoOpenArgs args;
        args.kind = kDmxIoKindUsb;
        args.path = LStringRef(LString::Create(kPath, 1000));
        if (engine->Open(args) != OpenResult::Ok) return "the engine did not open the simulated interface";
        {
            LDispatcherLock lock(&dispatcher);
            feeder.event.Note();
        }
        const auto end = std::chrono::steady_clock::now() + kWriteTimeout;
        while (!feeder.marked.load()) {
            if (std::chrono::steady_clock::now() > end) return "the worker did not run the noted event";
            std::this_thread::yield();
        }
        // A full frame: the null start code and 512 slot values.
        frame.length = kDmxFrameSize;
        frame.data[0] = 0x00;
        for (uint32_t i = 1; i < kDmxFrameSize; ++i) frame.data[i] = static_cast<uint8_t>(i * 31 + 7);
        return nullptr;
    }

    // One round trip; false when the write did not end in time.
    bool SendOne()
    {
        {
            BucketScope library(alloc_counter::kLibrary);
            LDispatcherLock lock(&dispatcher);
            if (submitter == Submitter::Worker) {
                feeder.engine = engine.get();
                feeder.frame = &frame;
                feeder.event.Note();
            } else {
                engine->SubmitOutput(&frame);
            }
        }
        return watch.WaitFor(++sent);
    }

    Snapshot Take()
    {
        LDispatcherLock lock(&dispatcher);
        return {alloc_counter::Read(alloc_counter::kLibrary),
                alloc_counter::Read(alloc_counter::kSim),
                alloc_counter::Read(alloc_counter::kOther),
                frame.completions.load(),
                watch.OffWorker(),
                ProcessCpuSeconds()};
    }

    // The write the device saw last is the frame's packet stream.
    bool LastWriteMatches() const
    {
        uint8_t stream[kMaxStream];
        const size_t n = EncodePacketStream(frame.data, frame.length, stream);
        const auto writes = device.Writes();
        return !writes.empty() && writes.back() == std::vector<uint8_t>(stream, stream + n);
    }
};

void BM_UsbEngineFrame(benchmark::State& state, sim::Completion completion, Submitter by)
{
    Rig rig;
    if (const char* error = rig.Open(completion, by)) {
        state.SkipWithError(error);
        return;
    }
    const Snapshot opened = rig.Take();
    for (int i = 0; i < kWarmUpFrames; ++i) {
        if (!rig.SendOne()) {
            state.SkipWithError("a warm-up write did not end");
            return;
        }
    }

    // Read under the dispatcher lock: the worker may still be in the pass
    // that completes the last write (and, on the worker, its frame request).
    // Each round trip's time as well: on a loaded machine a few frames wait
    // milliseconds for a processor, and the median shows what the mean hides.
    std::vector<double> roundTrips;
    roundTrips.reserve(static_cast<size_t>(std::min<benchmark::IterationCount>(state.max_iterations, 1 << 24)));
    const Snapshot before = rig.Take();
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        if (!rig.SendOne()) {
            state.SkipWithError("a write did not end within the time-out");
            break;
        }
        const auto took = std::chrono::steady_clock::now() - start;
        roundTrips.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
    const Snapshot after = rig.Take();

    const uint64_t frames = static_cast<uint64_t>(state.iterations());
    if (after.completions - before.completions != frames) {
        state.SkipWithError("the frame request did not complete once per frame");
    } else if (watch.Failed() != 0 || rig.holder.closes.load() != 0) {
        state.SkipWithError("a write failed");
    } else if (!rig.LastWriteMatches()) {
        state.SkipWithError("the device did not see the frame's packet stream");
    }

    const double n = frames == 0 ? 1.0 : static_cast<double>(frames);
    state.SetItemsProcessed(state.iterations());
    state.counters["frames/s"] = benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
    state.counters["allocs/frame"] = static_cast<double>(after.library.allocations - before.library.allocations) / n;
    state.counters["bytes/frame"] = static_cast<double>(after.library.bytes - before.library.bytes) / n;
    state.counters["cpu_ns/frame"] = (after.cpuSeconds - before.cpuSeconds) * 1e9 / n;
    if (!roundTrips.empty()) {
        std::sort(roundTrips.begin(), roundTrips.end());
        state.counters["p50_us"] = roundTrips[roundTrips.size() / 2];
        state.counters["p99_us"] = roundTrips[roundTrips.size() * 99 / 100];
    }
    // A write can end before the submitting thread's first look at it; its
    // completion then runs on that thread, inside PumpOutput.
    state.counters["off_worker/frame"] = static_cast<double>(after.offWorker - before.offWorker) / n;
    // Library allocations of the whole warm-up: one-time growth shows here.
    state.counters["warmup_allocs"] = static_cast<double>(before.library.allocations - opened.library.allocations);
    state.counters["sim_allocs/frame"] = static_cast<double>(after.sim.allocations - before.sim.allocations) / n;
    // Everything else in the timed window (the simulation's thread, the
    // harness): with the two above, every allocation of the process.
    state.counters["other_allocs/frame"] = static_cast<double>(after.other.allocations - before.other.allocations) / n;
}

BENCHMARK_CAPTURE(BM_UsbEngineFrame, sim_thread, sim::Completion::Thread, Submitter::Worker)->UseRealTime();
BENCHMARK_CAPTURE(BM_UsbEngineFrame, inline_on_worker, sim::Completion::Inline, Submitter::Worker)->UseRealTime();
BENCHMARK_CAPTURE(BM_UsbEngineFrame, sim_thread_caller_pumps, sim::Completion::Thread, Submitter::BenchmarkThread)
    ->UseRealTime();

}  // namespace

#else  // no simulated interface on the include path

namespace {

// The benchmark needs the simulated interface (target vexasim, whose include
// directory is tests/); without it the program only says so.
void BM_UsbEngineFrame(benchmark::State& state)
{
    state.SkipWithError("built without the simulated interface: link the benchmark to vexasim");
}
BENCHMARK(BM_UsbEngineFrame);

}  // namespace

#endif
