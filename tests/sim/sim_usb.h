// The simulated interface as the device sees it, put in the place of the
// system's USB access: interrupt IN 0x81 and OUT 0x02 with 64-byte packets and
// a vendor control endpoint. It records every OUT and control transfer, takes
// IN packets and control answers from the test, and can fail, refuse,
// shorten, hold, delay or reverse transfers, complete them inside the call or
// from another thread, and be unplugged. Every call is thread-safe.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "os/os_seams.h"
#include "os/os_usb.h"

namespace sim {

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;
constexpr uint32_t kPacketSize = 64;

enum class Kind { Read, Write, Control };

// When an accepted transfer ends.
enum class Completion {
    Inline,  // inside the call when it can (a read needs an IN packet); else when its data arrives
    Held,    // only when the test completes it
    Thread,  // on the simulation's own thread, after the delay
    Host,    // by the SimHost the device is given to, at a 1 ms frame boundary
};

class SimDevice;

// A full-speed host controller's schedule: one thread that, at every 1 ms
// frame boundary, ends every transfer due by then on all the devices given to
// it, together, as the controller reports the ends of one frame at once. Idle
// (no transfer that can end) it sleeps until one is started, so that the
// frames it runs are the frames with work in them. Every call is thread-safe.
class SimHost {
public:
    // onThreadStart, if given, runs first on the host's thread (a benchmark
    // names the thread with it, to count its CPU time apart).
    explicit SimHost(void (*onThreadStart)() = nullptr);
    // Stops the thread; the devices must have been destroyed or left first.
    ~SimHost();
    SimHost(const SimHost&) = delete;
    SimHost& operator=(const SimHost&) = delete;

    // Frame boundaries at which the host ended at least one transfer.
    uint64_t Frames() const;
    // Transfers the host ended.
    uint64_t Ends() const;

    // A device's calls: it has a transfer that can end (Due), or goes (Leave,
    // which returns once no frame is serving it).
    void Due(SimDevice* device);
    void Leave(SimDevice* device);

private:
    void Run();

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    // Held while a frame's ends are being made, so that Leave can wait one out.
    std::mutex serving_;
    std::vector<SimDevice*> due_;
    std::vector<SimDevice*> frame_;  // the devices of the frame being served
    uint64_t frames_ = 0;
    uint64_t ends_ = 0;
    bool stop_ = false;
    void (*onThreadStart_)();
    std::thread thread_;
};

// What happens to the next transfer of a kind (one plan per transfer).
struct Outcome {
    os::UsbResult result = os::UsbResult::Success;  // GeneralFailure or Failure: it ends with that error
    bool refused = false;                           // the call itself fails with `result`
    int32_t length = -1;                            // >= 0: the transfer moves at most this many bytes
};

struct ControlRecord {
    uint8_t setup[8];
    std::vector<uint8_t> data;  // the data stage of a host-to-device transfer
};

class SimDevice {
public:
    // Plugged in at `path` from construction to destruction.
    explicit SimDevice(std::string path);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // --- set-up -------------------------------------------------------------
    // The pipes of alternate setting 0, in index order (default: IN 0x81 and
    // OUT 0x02, both interrupt).
    void SetPipes(std::vector<os::UsbPipeInfo> pipes);
    // Opening answers this instead of succeeding (anything but Ok).
    void SetOpenResult(OpenResult result);
    void SetInitializeFails(bool fails);
    void SetRelease(uint16_t bcdDevice);
    void SetDescriptorFails(bool fails);
    void SetCompletion(Completion mode, uint32_t delayMs = 0);
    // While held, closing the device stops at its first step (as a driver
    // slow to cancel would) until the hold is lifted; the transfers in
    // progress then end as cancelled, on the closing thread.
    void HoldCancel(bool hold);
    // Completion::Host: transfers end at the host's first frame boundary at
    // least delayMs after the frame they started in. The host must outlive
    // the device.
    void UseHost(SimHost* host, uint32_t delayMs = 0);
    void PlanNext(Kind kind, Outcome outcome);

    // --- the device's side -------------------------------------------------
    // One IN packet (at most 64 bytes) for the next read.
    void FeedIn(std::vector<uint8_t> packet);
    // The data stage of the next device-to-host control transfer.
    void AnswerControl(std::vector<uint8_t> answer);
    // Completes up to `limit` held transfers that can end (reads need an IN
    // packet): the oldest ones oldest first or, with reverse, the newest ones
    // newest first. Reads take the IN packets in submission order. Returns
    // how many ended.
    size_t CompleteHeld(bool reverse = false, size_t limit = SIZE_MAX);
    // Ends the oldest held transfer that can end as a completer held up
    // between its two steps would: marks the record finished, sets *marked,
    // waits pauseMs and only then signals the record's event. False if no
    // held transfer could end.
    bool CompleteHeldPausing(uint32_t pauseMs, std::atomic<bool>* marked);
    // Pending transfers fail (general failure), later ones are refused and
    // the path no longer opens.
    void Unplug();

    // --- what the host did ---------------------------------------------------
    size_t Pending() const;
    size_t Pending(Kind kind) const;
    std::vector<std::vector<uint8_t>> Writes() const;
    // The OUT transfers recorded so far, which are then forgotten (for long runs).
    std::vector<std::vector<uint8_t>> TakeWrites();
    std::vector<uint8_t> WritePipes() const;
    std::vector<ControlRecord> Controls() const;
    // (pipe, policy) in the order set.
    std::vector<std::pair<uint8_t, uint32_t>> Policies() const;
    std::vector<uint8_t> Aborts() const;
    bool IsOpen() const;
    int Opens() const;

    const std::string& Path() const { return path_; }

    // The operations table calls these (through the handles it handed out).
    OpenResult OpenFile(os::UsbHandle* file);
    void CloseFile();
    bool Initialize(os::UsbHandle* iface);
    void Free();
    bool GetDescriptor(uint8_t type, uint8_t* buffer, uint32_t length, uint32_t* transferred);
    bool QueryPipe(uint8_t alt, uint8_t index, os::UsbPipeInfo* info);
    bool SetPipePolicy(uint8_t pipe, uint32_t policy);
    os::UsbResult Start(Kind kind, uint8_t pipe, const os::UsbSetup* setup, uint8_t* buffer, uint32_t length,
                        uint32_t* transferred, os::UsbOverlapped* ov);
    bool AbortPipe(uint8_t pipe);

    // The host's call at a frame boundary (now: NowMs of the boundary): ends
    // every transfer due, oldest first; how many ended, and in *more whether
    // a transfer that can end is still waiting for a later frame.
    size_t EndDue(uint64_t nowMs, bool* more);
    // Host side, the host's lock held: whether the device is in its list.
    bool inHost = false;

private:
    struct Transfer {
        Kind kind;
        uint8_t pipe;
        uint8_t setup[8];
        uint8_t* buffer;
        uint32_t length;
        os::UsbOverlapped* ov;
        Outcome outcome;
        uint64_t startedMs;
    };

    bool CanEnd(const Transfer& t) const;
    // Moves the data and works out the count. Lock held.
    os::UsbResult Settle(const Transfer& t, uint32_t* count);
    // Ends pending transfers that can end now, oldest first. Lock held.
    void EndReady(bool respectDelay);
    // Ends every pending transfer with an error. Lock held.
    void FailAll(os::UsbResult result);
    void RunThread();
    // When the first pending transfer that can end is due, ms on NowMs's
    // clock; UINT64_MAX when none is. Lock held.
    uint64_t NextDueMs() const;
    // In host mode, tells the host that a transfer may end. Lock held.
    void TellHost();

    const std::string path_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<os::UsbPipeInfo> pipes_;
    OpenResult openResult_ = OpenResult::Ok;
    bool initializeFails_ = false;
    uint16_t release_ = 0x0100;
    bool descriptorFails_ = false;
    bool cancelHeld_ = false;
    std::condition_variable cancelLifted_;
    Completion mode_ = Completion::Inline;
    uint32_t delayMs_ = 0;
    SimHost* host_ = nullptr;
    std::deque<Outcome> plans_[3];
    std::deque<std::vector<uint8_t>> inPackets_;
    std::deque<std::vector<uint8_t>> answers_;
    std::deque<Transfer> pending_;
    std::vector<std::vector<uint8_t>> writes_;
    std::vector<uint8_t> writePipes_;
    std::vector<ControlRecord> controls_;
    std::vector<std::pair<uint8_t, uint32_t>> policies_;
    std::vector<uint8_t> aborts_;
    bool plugged_ = true;
    bool open_ = false;
    bool initialized_ = false;
    int opens_ = 0;
    bool stop_ = false;
    std::thread thread_;
};

// The simulation's operations table.
const os::UsbOps* Table();

// How often the table's collect was asked about a transfer, by anyone, since
// the process started: how often the host polled its records.
uint64_t Collects();

// Installs the table for the lifetime of the guard: every transport created
// meanwhile opens simulated devices only.
class Installed {
public:
    Installed() { os::InstallUsbOps(Table()); }
    ~Installed() { os::InstallUsbOps(nullptr); }
    Installed(const Installed&) = delete;
    Installed& operator=(const Installed&) = delete;
};

}  // namespace sim
