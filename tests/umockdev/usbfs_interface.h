// The simulated interface at the usbfs level: a umockdev ioctl handler that
// serves the device node of one emulated USB device the way the kernel's
// usbfs would, so that the real libusb code of the library runs against it.
// Interrupt IN 0x81 and OUT 0x02 with 64-byte packets and a vendor control
// endpoint, as the simulated interface of tests/sim: every OUT and control
// transfer is recorded, IN packets and control answers come from the test, a
// transfer can be stalled, and the device can be unplugged. URBs are queued
// per client (per open file), as usbfs keeps them. poll() in this process
// reports the node as usbfs does (usbfs_poll.h). Thread-safe: the handler
// runs on umockdev's own thread.
#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <umockdev.h>

#include "usbfs_poll.h"

namespace umock {

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;
constexpr uint8_t kControlEndpoint = 0x00;
constexpr uint32_t kPacketSize = 64;

using Bytes = std::vector<uint8_t>;

struct ControlRecord {
    uint8_t setup[8];
    Bytes data;  // the data stage of a host-to-device transfer
};

class UsbfsInterface {
public:
    // Serves devnode (e.g. "/dev/bus/usb/001/002") in testbed from now on.
    UsbfsInterface(UMockdevTestbed* testbed, std::string devnode, uint32_t devnum);
    ~UsbfsInterface();
    UsbfsInterface(const UsbfsInterface&) = delete;
    UsbfsInterface& operator=(const UsbfsInterface&) = delete;

    // --- the device's side ----------------------------------------------------
    // One IN packet (at most 64 bytes) for the oldest waiting IN URB.
    void FeedIn(const Bytes& packet);
    // The data stage of the next device-to-host control transfer.
    void AnswerControl(const Bytes& answer);
    // The oldest URB in flight on endpoint ends with a stall now; without one,
    // the next URB submitted there does.
    void Stall(uint8_t endpoint);
    // URBs in flight end with -ESHUTDOWN, new ones and every other request
    // fail with ENODEV.
    void Unplug();

    // --- what the host did ------------------------------------------------------
    std::vector<Bytes> Writes() const;
    // When each OUT transfer arrived, in milliseconds on the steady clock.
    std::vector<double> WriteTimes() const;
    std::vector<ControlRecord> Controls() const;
    std::vector<uint8_t> ClearedHalts() const;
    size_t InFlight(uint8_t endpoint) const;
    size_t Claims() const;

    const std::string& Devnode() const { return devnode_; }

    // --- poll() on the node (usbfs_poll.h) -----------------------------------
    // Called by the testbed once the node's file exists: from then on poll()
    // in this process answers for it.
    void AnswerPollsOnNode();
    // What poll() reports for the node, as usbfs does: ready for writing
    // (what of POLLOUT and POLLWRNORM was asked for) while a finished URB
    // waits to be reaped, an error and a hang-up once the device is gone.
    short PollEvents(short requested);

private:
    struct Urb {
        UMockdevIoctlClient* client;
        UMockdevIoctlData* urb;     // the client's usbdevfs_urb (reference held)
        UMockdevIoctlData* buffer;  // its buffer (reference held)
        uint8_t type;
        uint8_t endpoint;
        int status;
        int actual;
    };

    // What umockdev's signal holds instead of the interface itself. It lives
    // as long as the signal's closure, which GLib keeps while a handler runs,
    // so a handler that began before the interface went finds it closed
    // instead of freed, and the destructor waits for handlers already inside.
    struct Gate {
        std::mutex mutex;
        std::condition_variable left;
        UsbfsInterface* target = nullptr;  // null once the interface is going
        int inside = 0;
    };

    static gboolean OnIoctl(UMockdevIoctlBase* handler, UMockdevIoctlClient* client, gpointer gate);
    static void DropGate(gpointer gate, GClosure*);
    bool Handle(UMockdevIoctlClient* client);
    void Submit(UMockdevIoctlClient* client);
    void Reap(UMockdevIoctlClient* client);
    void Discard(UMockdevIoctlClient* client);
    void Simple(UMockdevIoctlClient* client, unsigned long request);

    // Lock held for all of these.
    void Settle(Urb* urb);
    void ServeIn();
    void Finish(Urb* urb, int status, int actual);
    bool TakeStall(uint8_t endpoint);
    Urb* TakeDone(UMockdevIoctlClient* client);
    void Release(Urb* urb);
    bool Completed() const;
    void UpdateWake();

    const std::string devnode_;
    const uint32_t devnum_;
    UMockdevTestbed* testbed_;
    UMockdevIoctlBase* handler_;
    Gate* gate_;  // owned by the signal connection

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Urb*> inFlight_;
    std::deque<Urb*> done_;
    std::deque<Bytes> inPackets_;
    std::deque<Bytes> answers_;
    std::vector<uint8_t> stalls_;
    std::vector<Bytes> writes_;
    std::vector<double> writeTimes_;
    std::vector<ControlRecord> controls_;
    std::vector<uint8_t> clearedHalts_;
    size_t claims_ = 0;
    bool unplugged_ = false;
    std::chrono::steady_clock::time_point lastRequest_{};
    const std::shared_ptr<PolledNode> polled_;
    bool woken_ = false;  // polled_->wake is readable
};

}  // namespace umock
