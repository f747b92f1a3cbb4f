// The simulated interface's operations table, watched: every call into the
// simulation is counted in the simulation's allocation bucket (so that what
// the simulation allocates, such as its copy of every write, is not charged
// to the library), and the end of each write is reported to the benchmark
// thread at the moment the transport learns of it: when the write call
// returns it ended, or when the transport collects its record.
//
// One write is watched at a time: the benchmarks that wait for write ends
// keep one write in flight. Include in one source file per program (it
// defines the program's watch).
#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "alloc_counter.h"
#include "os/os_seams.h"
#include "os/os_usb.h"
#include "sim/sim_usb.h"

namespace simwatch {

using alloc_counter::BucketScope;

constexpr auto kWriteTimeout = std::chrono::seconds(5);

inline const os::UsbOps* simOps = nullptr;

class WriteWatch {
public:
    void Submitted(const os::UsbOverlapped* ov) { record_.store(ov, std::memory_order_relaxed); }
    bool IsWrite(const os::UsbOverlapped* ov) const { return ov == record_.load(std::memory_order_relaxed); }

    void Ended(bool ok, bool worker)
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            ++ended_;
            if (!ok) ++failed_;
            if (!worker) ++offWorker_;
        }
        wake_.notify_one();
    }

    // True once `count` writes have ended, false after the time-out.
    bool WaitFor(uint64_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return wake_.wait_for(lock, kWriteTimeout, [&] { return ended_ >= count; });
    }

    uint64_t Failed() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return failed_;
    }
    // Writes whose end the transport learnt of on another thread than the worker.
    uint64_t OffWorker() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return offWorker_;
    }
    void Reset()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        ended_ = 0;
        failed_ = 0;
        offWorker_ = 0;
        record_.store(nullptr);
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    uint64_t ended_ = 0;
    uint64_t failed_ = 0;
    uint64_t offWorker_ = 0;
    std::atomic<const os::UsbOverlapped*> record_{nullptr};
};

inline WriteWatch watch;

// Set on the worker when it runs its first noted event.
inline thread_local bool onWorker = false;

inline OpenResult WatchedOpenFile(const char* path, os::UsbHandle* file)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->openFile(path, file);
}
inline void WatchedCloseFile(os::UsbHandle file)
{
    BucketScope sim(alloc_counter::kSim);
    simOps->closeFile(file);
}
inline bool WatchedInitialize(os::UsbHandle file, os::UsbHandle* iface)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->initialize(file, iface);
}
inline void WatchedFree(os::UsbHandle iface)
{
    BucketScope sim(alloc_counter::kSim);
    simOps->free(iface);
}
inline bool WatchedGetDescriptor(os::UsbHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                                 uint32_t length, uint32_t* transferred)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->getDescriptor(iface, type, index, language, buffer, length, transferred);
}
inline bool WatchedQueryPipe(os::UsbHandle iface, uint8_t alt, uint8_t index, os::UsbPipeInfo* info)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->queryPipe(iface, alt, index, info);
}
inline bool WatchedSetPipePolicy(os::UsbHandle iface, uint8_t pipe, uint32_t policy, uint32_t length, void* value)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->setPipePolicy(iface, pipe, policy, length, value);
}
inline os::UsbResult WatchedReadPipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                     uint32_t* transferred, os::UsbOverlapped* ov)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->readPipe(iface, pipe, buffer, length, transferred, ov);
}
inline os::UsbResult WatchedWritePipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                                      uint32_t* transferred, os::UsbOverlapped* ov)
{
    watch.Submitted(ov);
    os::UsbResult result;
    {
        BucketScope sim(alloc_counter::kSim);
        result = simOps->writePipe(iface, pipe, buffer, length, transferred, ov);
    }
    // Pending ends through the record; anything else ended inside the call.
    if (result != os::UsbResult::Pending) watch.Ended(result == os::UsbResult::Success, onWorker);
    return result;
}
inline os::UsbResult WatchedControlTransfer(os::UsbHandle iface, os::UsbSetup setup, uint8_t* buffer, uint32_t length,
                                            uint32_t* transferred, os::UsbOverlapped* ov)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->controlTransfer(iface, setup, buffer, length, transferred, ov);
}
inline bool WatchedAbortPipe(os::UsbHandle iface, uint8_t pipe)
{
    BucketScope sim(alloc_counter::kSim);
    return simOps->abortPipe(iface, pipe);
}
inline os::UsbResult WatchedCollect(os::UsbHandle file, os::UsbOverlapped* ov, uint32_t* transferred)
{
    os::UsbResult result;
    {
        BucketScope sim(alloc_counter::kSim);
        result = simOps->collect(file, ov, transferred);
    }
    // A request collects its result once, the first time it is seen ended.
    if (result != os::UsbResult::Pending && watch.IsWrite(ov)) watch.Ended(result == os::UsbResult::Success, onWorker);
    return result;
}

inline const os::UsbOps watchedOps = {
    WatchedOpenFile,      WatchedCloseFile,       WatchedInitialize,    WatchedFree,
    WatchedGetDescriptor, WatchedQueryPipe,       WatchedSetPipePolicy, WatchedReadPipe,
    WatchedWritePipe,     WatchedControlTransfer, WatchedAbortPipe,     WatchedCollect,
};

// Installs the watched table for the lifetime of the guard.
class WatchedInstalled {
public:
    WatchedInstalled()
    {
        simOps = sim::Table();
        watch.Reset();
        os::InstallUsbOps(&watchedOps);
    }
    ~WatchedInstalled() { os::InstallUsbOps(nullptr); }
    WatchedInstalled(const WatchedInstalled&) = delete;
    WatchedInstalled& operator=(const WatchedInstalled&) = delete;
};

}  // namespace simwatch
