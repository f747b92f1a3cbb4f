#include "os/posix/usb_libusb_device.h"

#include <libusb.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>

#include "os/posix/usb_event_thread.h"

namespace os {
namespace posix {

namespace {

// Transfer records a device serves at once: the transport keeps a few dozen
// at most; past this a transfer is refused.
constexpr uint32_t kSlots = 64;
// How long closing waits for cancelled transfers to end.
constexpr auto kCancelWait = std::chrono::seconds(5);
constexpr uint32_t kSetupBytes = LIBUSB_CONTROL_SETUP_SIZE;

struct Device;

// One record's transfer. `record` is the key; the transfer and the control
// buffer live until the device closes.
struct Slot {
    Device* device = nullptr;
    UsbOverlapped* record = nullptr;
    libusb_transfer* transfer = nullptr;
    unsigned char* control = nullptr;  // setup packet + data stage
    uint32_t controlCapacity = 0;
    uint8_t* answer = nullptr;  // where a device-to-host control transfer's data goes
    uint32_t answerLength = 0;
    uint8_t endpoint = 0;  // of the transfer in flight
    bool inFlight = false;
};

struct Device {
    libusb_context* context = nullptr;
    libusb_device_handle* handle = nullptr;
    libusb_device_descriptor descriptor{};
    libusb_config_descriptor* config = nullptr;
    // Per endpoint (number, plus 16 for IN): its transfer type and whether a
    // stall is cleared after the transfer that met it.
    uint8_t endpointType[32] = {};
    bool autoClearStall[32] = {};
    std::mutex mutex;
    std::condition_variable idle;
    uint32_t inFlight = 0;
    Slot slots[kSlots];
};

Device* D(UsbHandle iface) { return reinterpret_cast<Device*>(static_cast<uintptr_t>(iface)); }
uint32_t EndpointIndex(uint8_t address) { return (address & 0x0Fu) + ((address & 0x80u) != 0 ? 16u : 0u); }

const libusb_interface_descriptor* Alternate(const Device* d, uint8_t altSetting)
{
    if (d->config == nullptr || d->config->bNumInterfaces == 0) return nullptr;
    const libusb_interface& iface = d->config->interface[0];
    if (altSetting >= iface.num_altsetting) return nullptr;
    return &iface.altsetting[altSetting];
}

void LearnEndpoints(Device* d)
{
    const libusb_interface_descriptor* alt = Alternate(d, 0);
    if (alt == nullptr) return;
    for (uint8_t i = 0; i < alt->bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt->endpoint[i];
        d->endpointType[EndpointIndex(ep.bEndpointAddress)] = ep.bmAttributes & 0x03u;
    }
}

UsbResult ResultOf(const libusb_transfer* t, uint32_t* count)
{
    *count = 0;
    switch (t->status) {
    case LIBUSB_TRANSFER_COMPLETED: *count = static_cast<uint32_t>(t->actual_length); return UsbResult::Success;
    case LIBUSB_TRANSFER_STALL: return UsbResult::GeneralFailure;
    default: return UsbResult::Failure;  // cancelled, timed out, no device, overflow, error
    }
}

// Runs on the event thread. It only records the outcome and finishes the
// record (clearing a stall first where the pipe asks for it), so the
// worker completes the transfer in its queue's order.
void LIBUSB_CALL OnTransferDone(libusb_transfer* t)
{
    auto* slot = static_cast<Slot*>(t->user_data);
    Device* d = slot->device;
    uint32_t count = 0;
    const UsbResult result = ResultOf(t, &count);
    if (t->type == LIBUSB_TRANSFER_TYPE_CONTROL) {
        if (result == UsbResult::Success && slot->answer != nullptr) {
            if (count > slot->answerLength) count = slot->answerLength;
            std::memcpy(slot->answer, libusb_control_transfer_get_data(t), count);
        }
    } else if (t->status == LIBUSB_TRANSFER_STALL && d->autoClearStall[EndpointIndex(t->endpoint)]) {
        libusb_clear_halt(d->handle, t->endpoint);
    }
    UsbOverlapped* record = slot->record;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        slot->inFlight = false;
        if (--d->inFlight == 0) d->idle.notify_all();
    }
    UsbOverlappedFinish(record, result, count);
}

// The slot serving record, taken (with its transfer made) the first time the
// record is seen; null when none is left. Device lock held.
Slot* SlotFor(Device* d, UsbOverlapped* record)
{
    Slot* unused = nullptr;
    for (Slot& slot : d->slots) {
        if (slot.record == record) return &slot;
        if (unused == nullptr && slot.record == nullptr) unused = &slot;
    }
    if (unused == nullptr) return nullptr;
    unused->transfer = libusb_alloc_transfer(0);
    if (unused->transfer == nullptr) return nullptr;
    unused->device = d;
    unused->record = record;
    return unused;
}

// Marks the record's slot in flight on endpoint; null when it cannot take a
// transfer.
Slot* Reserve(Device* d, UsbOverlapped* record, uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    Slot* slot = SlotFor(d, record);
    if (slot == nullptr || slot->inFlight) return nullptr;
    slot->endpoint = endpoint;
    slot->inFlight = true;
    ++d->inFlight;
    return slot;
}

void Unreserve(Device* d, Slot* slot)
{
    std::lock_guard<std::mutex> lock(d->mutex);
    slot->inFlight = false;
    if (--d->inFlight == 0) d->idle.notify_all();
}

UsbResult Submit(Device* d, Slot* slot)
{
    // Submitted without the device lock: the event thread takes it in the
    // callback while libusb may hold its own transfer locks.
    const int r = libusb_submit_transfer(slot->transfer);
    if (r == LIBUSB_SUCCESS) return UsbResult::Pending;
    Unreserve(d, slot);
    return r == LIBUSB_ERROR_PIPE ? UsbResult::GeneralFailure : UsbResult::Failure;
}

bool ControlRoom(Slot* slot, uint32_t length)
{
    const uint32_t need = kSetupBytes + length;
    if (slot->controlCapacity >= need) return true;
    auto* grown = static_cast<unsigned char*>(std::realloc(slot->control, need));
    if (grown == nullptr) return false;
    slot->control = grown;
    slot->controlCapacity = need;
    return true;
}

// Cancels every transfer in flight on endpoint (all of them when all is
// set). libusb is called without the device lock, as in Submit.
void CancelInFlight(Device* d, bool all, uint8_t endpoint)
{
    libusb_transfer* cancel[kSlots];
    uint32_t n = 0;
    {
        std::lock_guard<std::mutex> lock(d->mutex);
        for (Slot& slot : d->slots) {
            if (slot.inFlight && (all || slot.endpoint == endpoint)) cancel[n++] = slot.transfer;
        }
    }
    for (uint32_t i = 0; i < n; ++i) libusb_cancel_transfer(cancel[i]);
}

void FreeSlots(Device* d)
{
    for (Slot& slot : d->slots) {
        if (slot.transfer != nullptr) libusb_free_transfer(slot.transfer);
        std::free(slot.control);
    }
}

}  // namespace

UsbHandle UsbDeviceInitialize(int fd)
{
    libusb_context* context = AcquireUsbContext();
    if (context == nullptr) return 0;
    auto* d = new (std::nothrow) Device;
    libusb_device_handle* handle = nullptr;
    if (d == nullptr || libusb_wrap_sys_device(context, static_cast<intptr_t>(fd), &handle) != LIBUSB_SUCCESS) {
        delete d;
        ReleaseUsbContext();
        return 0;
    }
    if (libusb_claim_interface(handle, 0) != LIBUSB_SUCCESS) {
        libusb_close(handle);
        delete d;
        ReleaseUsbContext();
        return 0;
    }
    d->context = context;
    d->handle = handle;
    libusb_device* device = libusb_get_device(handle);
    libusb_get_device_descriptor(device, &d->descriptor);
    if (libusb_get_active_config_descriptor(device, &d->config) != LIBUSB_SUCCESS) {
        d->config = nullptr;
        if (libusb_get_config_descriptor(device, 0, &d->config) != LIBUSB_SUCCESS) d->config = nullptr;
    }
    LearnEndpoints(d);
    return static_cast<UsbHandle>(reinterpret_cast<uintptr_t>(d));
}

void UsbDeviceFree(UsbHandle iface)
{
    Device* d = D(iface);
    if (d == nullptr) return;
    CancelInFlight(d, true, 0);
    bool ended;
    {
        std::unique_lock<std::mutex> lock(d->mutex);
        ended = d->idle.wait_for(lock, kCancelWait, [d] { return d->inFlight == 0; });
    }
    libusb_release_interface(d->handle, 0);
    // Closing takes libusb's event lock, so no callback of this device runs
    // past this point.
    libusb_close(d->handle);
    if (!ended) {
        // A transfer the device never gave back: its memory and the context
        // stay for good, and its record ends as failed, so that the
        // transport's close does not wait for it for ever. Closing the file
        // then ends it in the kernel.
        std::lock_guard<std::mutex> lock(d->mutex);
        for (Slot& slot : d->slots) {
            if (slot.inFlight) UsbOverlappedFinish(slot.record, UsbResult::Failure, 0);
        }
        return;
    }
    FreeSlots(d);
    if (d->config != nullptr) libusb_free_config_descriptor(d->config);
    delete d;
    ReleaseUsbContext();
}

bool UsbDeviceGetDescriptor(UsbHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                            uint32_t length, uint32_t* transferred)
{
    Device* d = D(iface);
    *transferred = 0;
    if (type == LIBUSB_DT_DEVICE && index == 0) {
        // The copy read when the device was opened, laid out as on the wire.
        const libusb_device_descriptor& s = d->descriptor;
        const uint8_t wire[LIBUSB_DT_DEVICE_SIZE] = {
            s.bLength,
            s.bDescriptorType,
            uint8_t(s.bcdUSB),
            uint8_t(s.bcdUSB >> 8),
            s.bDeviceClass,
            s.bDeviceSubClass,
            s.bDeviceProtocol,
            s.bMaxPacketSize0,
            uint8_t(s.idVendor),
            uint8_t(s.idVendor >> 8),
            uint8_t(s.idProduct),
            uint8_t(s.idProduct >> 8),
            uint8_t(s.bcdDevice),
            uint8_t(s.bcdDevice >> 8),
            s.iManufacturer,
            s.iProduct,
            s.iSerialNumber,
            s.bNumConfigurations,
        };
        const uint32_t n = length < sizeof wire ? length : static_cast<uint32_t>(sizeof wire);
        std::memcpy(buffer, wire, n);
        *transferred = n;
        return true;
    }
    const uint16_t wLength = length > 0xFFFFu ? 0xFFFFu : static_cast<uint16_t>(length);
    const int r = libusb_control_transfer(d->handle, LIBUSB_ENDPOINT_IN, LIBUSB_REQUEST_GET_DESCRIPTOR,
                                          static_cast<uint16_t>((type << 8) | index), language, buffer, wLength, 1000);
    if (r < 0) return false;
    *transferred = static_cast<uint32_t>(r);
    return true;
}

bool UsbDeviceQueryPipe(UsbHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo* info)
{
    const libusb_interface_descriptor* alt = Alternate(D(iface), altSetting);
    if (alt == nullptr || pipeIndex >= alt->bNumEndpoints) return false;
    const libusb_endpoint_descriptor& ep = alt->endpoint[pipeIndex];
    // libusb numbers the transfer types as the pipe types are numbered.
    info->type = ep.bmAttributes & 0x03u;
    info->id = ep.bEndpointAddress;
    return true;
}

bool UsbDeviceSetPipePolicy(UsbHandle iface, uint8_t pipeId, uint32_t policy, uint32_t valueLength, void* value)
{
    if (policy == kUsbPolicyAutoClearStall) {
        if (valueLength < 1 || value == nullptr) return false;
        Device* d = D(iface);
        std::lock_guard<std::mutex> lock(d->mutex);
        d->autoClearStall[EndpointIndex(pipeId)] = *static_cast<const uint8_t*>(value) != 0;
        return true;
    }
    // The other policies describe what usbfs does anyway (a short packet ends
    // a transfer, nothing is kept between transfers): accepted as they are.
    return true;
}

UsbResult UsbDevicePipeTransfer(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, UsbOverlapped* ov)
{
    Device* d = D(iface);
    if (length > 0x7FFFFFFFu) return UsbResult::Failure;
    Slot* slot = Reserve(d, ov, pipeId);
    if (slot == nullptr) return UsbResult::Failure;
    slot->answer = nullptr;
    if (d->endpointType[EndpointIndex(pipeId)] == LIBUSB_TRANSFER_TYPE_BULK) {
        libusb_fill_bulk_transfer(slot->transfer, d->handle, pipeId, buffer, static_cast<int>(length), OnTransferDone,
                                  slot, 0);
    } else {
        libusb_fill_interrupt_transfer(slot->transfer, d->handle, pipeId, buffer, static_cast<int>(length),
                                       OnTransferDone, slot, 0);
    }
    return Submit(d, slot);
}

UsbResult UsbDeviceControlTransfer(UsbHandle iface, const UsbSetup& setup, uint8_t* buffer, uint32_t length,
                                   UsbOverlapped* ov)
{
    Device* d = D(iface);
    // The data stage is what the setup packet asks for, within the caller's buffer.
    const uint32_t stage = setup.length < length ? setup.length : length;
    Slot* slot = Reserve(d, ov, 0);
    if (slot == nullptr) return UsbResult::Failure;
    if (!ControlRoom(slot, stage)) {
        Unreserve(d, slot);
        return UsbResult::Failure;
    }
    libusb_fill_control_setup(slot->control, setup.requestType, setup.request, setup.value, setup.index,
                              static_cast<uint16_t>(stage));
    const bool in = (setup.requestType & LIBUSB_ENDPOINT_IN) != 0;
    if (!in && stage != 0) std::memcpy(slot->control + kSetupBytes, buffer, stage);
    slot->answer = in ? buffer : nullptr;
    slot->answerLength = stage;
    libusb_fill_control_transfer(slot->transfer, d->handle, slot->control, OnTransferDone, slot, 0);
    return Submit(d, slot);
}

bool UsbDeviceAbortPipe(UsbHandle iface, uint8_t pipeId)
{
    CancelInFlight(D(iface), false, pipeId);
    return true;
}

}  // namespace posix
}  // namespace os
