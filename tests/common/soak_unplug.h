// One unplug-while-streaming cycle through the public calls, for the soak
// runs over the simulated and the emulated device, and its figures.
#pragma once
#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "common/frames.h"
#include "common/soak.h"
#include "vexa.h"

namespace soak {

// What one unplug cycle showed.
struct UnplugFigures {
    double worstOverrunMs = 0;  // longest data call beyond its own time-out
    double timingMs = 0;        // a timing call after the unplug
    double cpuShare = 0;        // the library's worker once the device is gone
    double otherCpuShare = 0;   // the library's other threads meanwhile
    double closeMs = 0;
    uint64_t calls = 0;
};

// A writer and a reader stream through `handle` (50 ms time-outs) while
// `feed` hands the device frames; midway `unplug` pulls the device. Then the
// library's threads are measured idle and the handle is closed.
template <typename Feed, typename Unplug>
UnplugFigures UnplugWhileStreaming(VexaHandle handle, const std::set<long>& libraryThreads, Feed feed, Unplug unplug)
{
    constexpr uint32_t kTimeoutMs = 50;
    std::atomic<bool> stop{false};
    std::mutex figuresLock;
    UnplugFigures figures;
    auto note = [&](double ms) {
        std::lock_guard<std::mutex> guard(figuresLock);
        figures.worstOverrunMs = std::max(figures.worstOverrunMs, ms - kTimeoutMs);
        ++figures.calls;
    };
    std::thread writer([&] {
        const common::Bytes frame = common::MakeFrame(513, 3);
        while (!stop) {
            note(TimedMs([&] { Vexa_Write(handle, frame.data(), 513, kTimeoutMs); }));
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    std::thread reader([&] {
        common::Bytes buffer(513);
        while (!stop) note(TimedMs([&] { Vexa_Read(handle, buffer.data(), 513, kTimeoutMs); }));
    });
    std::thread feeder([&] {
        while (!stop) {
            feed();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    unplug();
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    stop = true;
    writer.join();
    reader.join();
    feeder.join();
    figures.timingMs = TimedMs([&] { Vexa_SetTiming(handle, 1, 2, 3); });
    const std::set<long> worker = Named(libraryThreads, "vexa-worker");
    std::set<long> others = libraryThreads;
    for (long t : worker) others.erase(t);
    const auto shares = CpuShares<2>({worker, others}, std::chrono::milliseconds(50));
    figures.cpuShare = shares[0];
    figures.otherCpuShare = shares[1];
    figures.closeMs = TimedMs([&] { Vexa_Close(handle); });
    return figures;
}

// Worst and mean over many cycles.
struct UnplugSummary {
    UnplugFigures worst;
    double cpuSum = 0;
    double otherCpuSum = 0;
    uint64_t cycles = 0;

    void Add(const UnplugFigures& f)
    {
        worst.worstOverrunMs = std::max(worst.worstOverrunMs, f.worstOverrunMs);
        worst.timingMs = std::max(worst.timingMs, f.timingMs);
        worst.cpuShare = std::max(worst.cpuShare, f.cpuShare);
        worst.otherCpuShare = std::max(worst.otherCpuShare, f.otherCpuShare);
        otherCpuSum += f.otherCpuShare;
        worst.closeMs = std::max(worst.closeMs, f.closeMs);
        worst.calls += f.calls;
        cpuSum += f.cpuShare;
        ++cycles;
    }
    void Print(const std::string& prefix) const
    {
        Figure(prefix + ".cycles", static_cast<double>(cycles), "");
        Figure(prefix + ".data_calls", static_cast<double>(worst.calls), "");
        Figure(prefix + ".worst_call_beyond_timeout", worst.worstOverrunMs, "ms");
        Figure(prefix + ".worst_timing_call", worst.timingMs, "ms");
        Figure(prefix + ".worst_close", worst.closeMs, "ms");
        Figure(prefix + ".worker_cpu_after_unplug_mean", cycles ? 100.0 * cpuSum / static_cast<double>(cycles) : 0,
               "%");
        Figure(prefix + ".worker_cpu_after_unplug_worst", 100.0 * worst.cpuShare, "%");
        Figure(prefix + ".other_library_threads_cpu_after_unplug_mean",
               cycles ? 100.0 * otherCpuSum / static_cast<double>(cycles) : 0, "%");
    }
};

}  // namespace soak
