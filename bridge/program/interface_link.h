// One interface: a thread that opens the interface and writes the newest
// frame of its output slot with Vexa_Write, as fast as the interface takes
// frames; while the interface is not attached the thread waits for the shared
// PresenceWatch to list it, then tries again. The network side offers frames
// from its own thread, the slot keeps only the newest. Every write only looks
// whether the library's buffer is free, so no frame goes out after a newer
// one: a frame offered while nothing is being written goes to the library
// from the offering thread at once if the buffer is free (the writer thread
// is woken only when there is something to wait for).
//
// Paced by the interface: with a ready handler set, an offer that finds the
// library's buffer full is not kept: the link turns busy, its writer waits
// (Vexa_WaitWritable) until the buffer is back and then calls the handler, on
// its own thread, so that the network side merges and offers its newest
// frame then. Meanwhile the network side merges nothing for it: an interface
// that takes 44 frames a second costs 44 merges, however many sources send.
// Without a handler such a frame waits in the slot, where a newer one
// replaces it.
//
// An interface whose input goes to the network (or is shown by the console)
// has a second thread that reads frames with Vexa_Read and hands them to its
// InputSender (and keeps the latest). The handle is
// closed by the first thread only after the reader has ended.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "common/frame.h"
#include "output/output_slot.h"
#include "program/input_sender.h"
#include "program/presence_watch.h"
#include "vexa.h"

namespace bridge {
namespace program {

Millis NowMillis();

struct LinkStatus {
    bool open = false;
    VexaStatus library{};  // valid when open
    output::OutputCounters slot;
    uint64_t writesRefused = 0;  // turns that found the library's buffer full (the frame then waited)
};

class InterfaceLink {
public:
    InterfaceLink(std::string id, std::string name, output::OutputConfig config);
    ~InterfaceLink();
    InterfaceLink(const InterfaceLink&) = delete;
    InterfaceLink& operator=(const InterfaceLink&) = delete;

    // Before Start: the interface's input goes to `input` (owned by the caller,
    // alive until Stop has returned).
    void SetInput(InputSender* input) { input_ = input; }
    InputSender* Input() const { return input_; }
    // Before Start: the interface's input is kept for LatestInput. Input
    // that goes to the network is read all the time; input kept only for
    // the console is read only while someone looks (within kInputWatchMs of
    // the last LatestInput), so a console nobody watches wakes no reader.
    void KeepInput() { keepInput_ = true; }
    // The latest frame the interface received; false when none yet. With
    // the reader at rest, what the library holds now is taken at once.
    bool LatestInput(Frame* frame);
    // Before Start: called on the writer thread each time the library's
    // buffer is back after an offer found it full (see above).
    void SetReadyHandler(std::function<void()> ready) { onReady_ = std::move(ready); }

    void Start();
    void Stop();
    // False when the frame was not taken because the library's buffer is
    // full (only with a ready handler): the handler is called once it is back.
    bool Offer(const Frame& frame);
    // The link waits for the library's buffer; offers are refused until the
    // ready handler has been called.
    bool Busy() const { return busy_.load(std::memory_order_acquire); }
    void SourcesGone();
    LinkStatus Status();
    const std::string& Id() const { return id_; }

private:
    void Run();
    void RunReader();
    // Before each read: false at the end; waits while console-only input has
    // no one looking.
    bool RestUntilWatched();
    bool OpenOnce(bool* loggedWaiting);
    void WaitListed(std::unique_lock<std::mutex>& lock);
    // Without the lock: until the library's buffer is back or a bounded
    // wait ends (so a stop is seen).
    bool WaitWritable(std::unique_lock<std::mutex>& lock);

    const std::string id_;
    const std::string name_;
    std::mutex mutex_;
    std::condition_variable wake_;
    output::OutputSlot slot_;
    bool stop_ = false;
    bool listed_ = false;  // the watch has listed the interface since the last try to open it
    // A Vexa_Write is under way (the writer's or a direct one from Offer):
    // the library takes one at a time on a handle, and a frame must not
    // overtake a newer one.
    bool writing_ = false;
    std::atomic<VexaHandle> handle_{nullptr};
    uint64_t writesRefused_ = 0;
    std::function<void()> onReady_;
    std::atomic<bool> busy_{false};
    std::shared_ptr<PresenceWatch> watch_;
    std::thread thread_;
    InputSender* input_ = nullptr;
    bool keepInput_ = false;
    // The reader's latest frame, copied in place under its own lock (never
    // the writer's): no allocation per frame.
    std::mutex inputMutex_;
    std::condition_variable inputWake_;
    Frame latestInput_;
    bool reading_ = false;     // the reader is inside (or about to be in) Vexa_Read
    Millis watchedUntil_ = 0;  // console-only input is read until then
    std::atomic<bool> stopReading_{false};
    std::thread reader_;
};

}  // namespace program
}  // namespace bridge
