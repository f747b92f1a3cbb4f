// USB access on Linux through libusb: the device file is opened by path and
// wrapped, interface 0 is claimed, and transfers are libusb's asynchronous
// ones, completed by the event thread of the shared context
// (usb_event_thread.h), which finishes each transfer's record.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "os/os_backend.h"
#include "os/posix/posix_handle.h"
#include "os/posix/usb_libusb_device.h"

namespace os {

namespace {


int FdOfFile(UsbHandle file) { return static_cast<int>(file) - 1; }

OpenResult OpenDeviceFile(const char* path, UsbHandle* file)
{
    *file = 0;
    const int fd = open(path, O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        switch (errno) {
        case ENOENT:
        case ENODEV: return OpenResult::NotPresent;
        case EACCES:
        case EPERM: return OpenResult::AccessDenied;
        default: return OpenResult::Failed;
        }
    }
    *file = static_cast<UsbHandle>(fd) + 1;
    return OpenResult::Ok;
}

void CloseDeviceFile(UsbHandle file)
{
    if (file != 0) posix::CloseDescriptor(FdOfFile(file));
}

bool Initialize(UsbHandle file, UsbHandle* iface)
{
    *iface = file != 0 ? posix::UsbDeviceInitialize(FdOfFile(file)) : 0;
    return *iface != 0;
}

UsbResult PipeTransfer(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                       UsbOverlapped* ov)
{
    *transferred = 0;
    return posix::UsbDevicePipeTransfer(iface, pipeId, buffer, length, ov);
}

UsbResult ControlTransfer(UsbHandle iface, UsbSetup setup, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                          UsbOverlapped* ov)
{
    *transferred = 0;
    return posix::UsbDeviceControlTransfer(iface, setup, buffer, length, ov);
}

// The event thread has stored the outcome in the record itself, so it can be
// collected after the device has closed.
UsbResult Collect(UsbHandle, UsbOverlapped* ov, uint32_t* transferred) { return UsbOverlappedCollect(ov, transferred); }

const UsbOps systemOps = {
    OpenDeviceFile,
    CloseDeviceFile,
    Initialize,
    posix::UsbDeviceFree,
    posix::UsbDeviceGetDescriptor,
    posix::UsbDeviceQueryPipe,
    posix::UsbDeviceSetPipePolicy,
    PipeTransfer,  // read: the direction is the pipe's
    PipeTransfer,  // write
    ControlTransfer,
    posix::UsbDeviceAbortPipe,
    Collect,
};

}  // namespace

void UsbOverlappedPrepare(UsbOverlapped* ov, WaitHandle event)
{
    std::memset(ov->system, 0, sizeof ov->system);
    ov->event = event;
    ov->queue = nullptr;
    ov->result = UsbResult::Pending;
    ov->count = 0;
    ov->finished.store(0, std::memory_order_relaxed);
}

WaitHandle UsbOverlappedPublish(UsbOverlapped* ov, UsbResult result, uint32_t count)
{
    if (UsbOverlappedQueueEnd(ov, result, count)) return 0;
    const WaitHandle event = ov->event;
    ov->result = result;
    ov->count = count;
    ov->finished.store(1, std::memory_order_release);
    return event;
}

void UsbOverlappedSignal(WaitHandle event)
{
    if (event == 0) return;
    // The event is an eventfd (a manual-reset event of this layer): signalled
    // while its counter is non-zero.
    const uint64_t one = 1;
    while (write(posix::FdOf(event), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

// libusb's callbacks run this layer's completer.
bool UsbEndsQueued() { return true; }

UsbBinding LoadSystemUsb() { return {&systemOps, nullptr}; }

void ReleaseUsb(UsbBinding* binding)
{
    binding->ops = nullptr;
    binding->module = nullptr;
}

bool WaitForUsbEvent(WaitHandle event, uint32_t timeoutMs)
{
    if (event == 0) return false;
    pollfd pfd{posix::FdOf(event), posix::EventsOf(event), 0};
    return posix::PollRestarting(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLNVAL) == 0;
}

}  // namespace os
