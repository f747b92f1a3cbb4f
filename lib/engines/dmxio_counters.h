// What happened on a device handle since it was opened, counted where it
// happens: the engines count transfers and received frames, the handle counts
// the frames the application writes, the holder counts reconnections. The
// counters belong to the engine holder, which outlives its engines, so they
// go on across a reconnection. Every field is a relaxed atomic: each is
// written by one party at a time (mostly the worker, under the dispatcher
// lock) and read by a status call without any lock, so a status is a set of
// values each true at some moment of the call, not one snapshot.
#pragma once
#include <atomic>
#include <cstdint>

struct CDmxIoCounters {
    std::atomic<uint64_t> framesWritten{0};      // accepted from the application
    std::atomic<uint64_t> framesSent{0};         // transfers the interface took
    std::atomic<uint64_t> framesReplaced{0};     // replaced by a newer frame before they were sent
    std::atomic<uint64_t> framesReceived{0};     // stored from the interface
    std::atomic<uint64_t> framesOverwritten{0};  // received, dropped for a newer one before a read took them
    std::atomic<uint64_t> writesFailed{0};
    std::atomic<uint64_t> readsFailed{0};
    std::atomic<uint64_t> reconnections{0};
    std::atomic<uint32_t> lastSentMs{0};      // os::NowMs() of the last frame sent
    std::atomic<uint32_t> lastReceivedMs{0};  // os::NowMs() of the last frame received

    static void Bump(std::atomic<uint64_t>& counter) { counter.fetch_add(1, std::memory_order_relaxed); }
    static void Stamp(std::atomic<uint32_t>& tick, uint32_t nowMs) { tick.store(nowMs, std::memory_order_relaxed); }
    static uint64_t Get(const std::atomic<uint64_t>& counter) { return counter.load(std::memory_order_relaxed); }
    static uint32_t Get(const std::atomic<uint32_t>& tick) { return tick.load(std::memory_order_relaxed); }

    // The engines' events, each with its tick where it has one.
    void Sent();
    void Received();
};
