// One interface's output: a thread that opens the interface (and keeps trying
// while it is not attached) and writes the newest frame of its output slot
// with Vexa_Write, as fast as the interface takes frames. The network side
// offers frames from its own thread; the slot keeps only the newest.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "common/frame.h"
#include "output/output_slot.h"
#include "vexa.h"

namespace bridge {
namespace program {

Millis NowMillis();

struct WriterStatus {
    bool open = false;
    VexaStatus library{};  // valid when open
    output::OutputCounters slot;
    uint64_t writesRefused = 0;  // Vexa_Write calls that timed out
};

class InterfaceWriter {
public:
    InterfaceWriter(std::string id, std::string name, output::OutputConfig config);
    ~InterfaceWriter();
    InterfaceWriter(const InterfaceWriter&) = delete;
    InterfaceWriter& operator=(const InterfaceWriter&) = delete;

    void Start();
    void Stop();
    void Offer(const Frame& frame);
    void SourcesGone();
    WriterStatus Status();
    const std::string& Id() const { return id_; }

private:
    void Run();
    bool OpenOnce(bool* loggedWaiting);

    const std::string id_;
    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    output::OutputSlot slot_;
    bool stop_ = false;
    std::atomic<VexaHandle> handle_{nullptr};
    uint64_t writesRefused_ = 0;
    std::thread thread_;
};

}  // namespace program
}  // namespace bridge
