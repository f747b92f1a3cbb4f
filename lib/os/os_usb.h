// USB device access: a device opened by path, its pipes and descriptor, and
// asynchronous pipe and control transfers whose end is waited on through one
// event per transfer. The transport calls these only through a table of
// operations, so that its queueing and completion logic is the same on every
// system and a test can put a simulated device in the system's place.
#pragma once
#include <atomic>
#include <cstdint>

#include "os/os_end_queue.h"
#include "os/os_result.h"
#include "os/os_types.h"

namespace os {

// A device or interface handle as an opaque 8-byte value; 0 is "none".
using UsbHandle = uint64_t;

// How a transfer call or a collected transfer ended. GeneralFailure is the
// device's own report of a failure (a request status of its own); every other
// error is Failure.
enum class UsbResult : uint32_t {
    Success = 0,
    Pending = 1,
    GeneralFailure = 2,
    Failure = 3,
};

// Pipe types, as the system numbers them.
constexpr uint8_t kUsbPipeControl = 0;
constexpr uint8_t kUsbPipeIsochronous = 1;
constexpr uint8_t kUsbPipeBulk = 2;
constexpr uint8_t kUsbPipeInterrupt = 3;

// Pipe policies the transport sets on the pipes it uses.
constexpr uint32_t kUsbPolicyAutoClearStall = 2;
constexpr uint32_t kUsbPolicyAutoFlush = 6;

struct UsbPipeInfo {
    uint8_t type;  // kUsbPipe...
    uint8_t id;    // the endpoint address; bit 7 set for IN
};

// The setup stage of a control transfer, laid out as on the wire.
#pragma pack(push, 1)
struct UsbSetup {
    uint8_t requestType;
    uint8_t request;
    uint16_t value;
    uint16_t index;
    uint16_t length;
};
#pragma pack(pop)
static_assert(sizeof(UsbSetup) == 8, "a setup packet is 8 bytes");

// The record of one transfer in progress. On Windows `system` holds the
// OVERLAPPED that the system completes; elsewhere, and for simulated devices
// everywhere, the completer fills in result and count, marks the record
// finished and then signals the event (UsbOverlappedFinish), so that whoever
// sees the event or the mark also sees the result. Once marked, the record
// may be reused at once: the signal can then arrive while its next transfer
// is in progress, and whoever waits on the event resets it and looks at the
// record again when the record is still pending (CUsbRequest::Poll).
//
// A record prepared with an end queue instead (UsbOverlappedPrepareQueued)
// has no event: its completer stores the outcome, marks it and queues its
// node in one step under the queue's lock, so that one wake serves every
// record that ends while the worker waits.
struct UsbOverlapped {
    alignas(8) unsigned char system[32];
    WaitHandle event;
    std::atomic<uint32_t> finished;
    UsbResult result;
    uint32_t count;
    EndQueue* queue;
    EndNode end;
};

// Clears the record before a transfer starts and binds it to the event the
// end of the transfer signals. The caller has reset the event.
void UsbOverlappedPrepare(UsbOverlapped* ov, WaitHandle event);
// Whether the system's transfers end through this layer's completers, so that
// a record may be prepared with an end queue: on Linux (libusb's callbacks);
// not on Windows, where the system itself signals each record's event.
bool UsbEndsQueued();

// Clears the record before a transfer starts and has its end queued on
// `queue` with `owner` (its node is left as it is: it may still be queued
// for the record's previous transfer, which costs the taker one look).
inline void UsbOverlappedPrepareQueued(UsbOverlapped* ov, EndQueue* queue, void* owner)
{
    for (unsigned char& byte : ov->system) byte = 0;
    ov->event = 0;
    ov->queue = queue;
    ov->end.owner = owner;
    ov->result = UsbResult::Pending;
    ov->count = 0;
    ov->finished.store(0, std::memory_order_relaxed);
}

// For a record with an end queue: stores the outcome, marks the record and
// queues it, all at once; false for a record without one.
inline bool UsbOverlappedQueueEnd(UsbOverlapped* ov, UsbResult result, uint32_t count)
{
    EndQueue* queue = ov->queue;
    if (queue == nullptr) return false;
    queue->Finish(&ov->end, [&] {
        ov->result = result;
        ov->count = count;
        ov->finished.store(1, std::memory_order_release);
    });
    return true;
}

// Completer side, in two steps: stores the outcome and marks the record
// finished, returning the record's event (read before the mark: the record is
// not touched afterwards); then signals that event. Any thread. A record with
// an end queue is queued by the first step, which returns 0.
WaitHandle UsbOverlappedPublish(UsbOverlapped* ov, UsbResult result, uint32_t count);
void UsbOverlappedSignal(WaitHandle event);
// Both steps at once.
inline void UsbOverlappedFinish(UsbOverlapped* ov, UsbResult result, uint32_t count)
{
    UsbOverlappedSignal(UsbOverlappedPublish(ov, result, count));
}

// Collects what UsbOverlappedFinish stored: Pending until it has run.
inline UsbResult UsbOverlappedCollect(const UsbOverlapped* ov, uint32_t* count)
{
    if (ov->finished.load(std::memory_order_acquire) == 0) return UsbResult::Pending;
    *count = ov->count;
    return ov->result;
}

// The operations on one device. Transfer calls return Success when the
// transfer ended inside the call (with *transferred set), Pending when it goes
// on and will end through the record, or a failure class when it was refused.
// Every call may be made from any thread.
struct UsbOps {
    // Opens the device at a UTF-8 path for exclusive, overlapped access.
    OpenResult (*openFile)(const char* path, UsbHandle* file);
    void (*closeFile)(UsbHandle file);
    bool (*initialize)(UsbHandle file, UsbHandle* iface);
    // Ends the interface handle; transfers still in progress end as failed.
    void (*free)(UsbHandle iface);
    bool (*getDescriptor)(UsbHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                          uint32_t length, uint32_t* transferred);
    // False past the last pipe of the alternate setting.
    bool (*queryPipe)(UsbHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo* info);
    bool (*setPipePolicy)(UsbHandle iface, uint8_t pipeId, uint32_t policy, uint32_t valueLength, void* value);
    UsbResult (*readPipe)(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                          UsbOverlapped* ov);
    UsbResult (*writePipe)(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                           UsbOverlapped* ov);
    UsbResult (*controlTransfer)(UsbHandle iface, UsbSetup setup, uint8_t* buffer, uint32_t length,
                                 uint32_t* transferred, UsbOverlapped* ov);
    bool (*abortPipe)(UsbHandle iface, uint8_t pipeId);
    // The outcome of a transfer that was Pending, without waiting: Pending
    // while it goes on.
    UsbResult (*collect)(UsbHandle file, UsbOverlapped* ov, uint32_t* transferred);
};

// A loaded set of operations and what must be released with it.
struct UsbBinding {
    const UsbOps* ops;  // null: USB access is not available (the device counts as not present)
    void* module;       // the system library to release, or null
};

// Binds the system's USB access, or the table a test installed (os_seams.h).
// On Windows the system's USB library is loaded from the system directory
// only; it counts as not loaded unless it has every entry point. On Linux the
// table is libusb's (linked): a device path is its usbfs node, e.g.
// /dev/bus/usb/001/004.
UsbBinding LoadUsb();
void ReleaseUsb(UsbBinding* binding);

// The names of the system library's entry points, in binding order.
constexpr uint32_t kUsbEntryPointCount = 9;
inline constexpr const char* kUsbEntryPointNames[kUsbEntryPointCount] = {
    "WinUsb_Initialize", "WinUsb_Free",      "WinUsb_GetDescriptor",   "WinUsb_QueryPipe", "WinUsb_SetPipePolicy",
    "WinUsb_ReadPipe",   "WinUsb_WritePipe", "WinUsb_ControlTransfer", "WinUsb_AbortPipe",
};

// Looks every entry point up with `lookup`, in order, and stores what it
// finds; true only when all nine were found. Apart from the loading, so that a
// library lacking an entry point can be tested on any system.
using UsbSymbolLookup = void* (*)(void* module, const char* name);
inline bool BindUsbEntryPoints(UsbSymbolLookup lookup, void* module, void* entryPoints[kUsbEntryPointCount])
{
    bool all = true;
    for (uint32_t i = 0; i < kUsbEntryPointCount; ++i) {
        entryPoints[i] = module != nullptr ? lookup(module, kUsbEntryPointNames[i]) : nullptr;
        all = all && entryPoints[i] != nullptr;
    }
    return all;
}

// A plain wait for an event, not ended by window messages: the transport's
// close waits here for its last transfers to be completed by the worker.
bool WaitForUsbEvent(WaitHandle event, uint32_t timeoutMs);

}  // namespace os
