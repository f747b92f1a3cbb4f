// USB access on Linux. The libusb backend (device opened by path and wrapped,
// transfers completed by one event thread that finishes each record) is not
// part of this layer yet: until it is, the system table treats every path as
// a device that is not present, so the transport never starts a transfer.
#include <errno.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

#include "os/os_usb.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

std::atomic<const UsbOps*> installed{nullptr};

int OpenNotPresent(const char*, UsbHandle* file)
{
    *file = 0;
    return kUsbOpenNotPresent;
}
void CloseNothing(UsbHandle) {}
bool InitializeNothing(UsbHandle, UsbHandle* iface)
{
    *iface = 0;
    return false;
}
void FreeNothing(UsbHandle) {}
bool NoDescriptor(UsbHandle, uint8_t, uint8_t, uint16_t, uint8_t*, uint32_t, uint32_t*) { return false; }
bool NoPipe(UsbHandle, uint8_t, uint8_t, UsbPipeInfo*) { return false; }
bool NoPolicy(UsbHandle, uint8_t, uint32_t, uint32_t, void*) { return false; }
UsbResult NoTransfer(UsbHandle, uint8_t, uint8_t*, uint32_t, uint32_t*, UsbOverlapped*) { return UsbResult::Failure; }
UsbResult NoControl(UsbHandle, UsbSetup, uint8_t*, uint32_t, uint32_t*, UsbOverlapped*) { return UsbResult::Failure; }
bool NoAbort(UsbHandle, uint8_t) { return false; }
UsbResult CollectRecord(UsbHandle, UsbOverlapped* ov, uint32_t* transferred)
{
    return UsbOverlappedCollect(ov, transferred);
}

const UsbOps systemOps = {
    OpenNotPresent, CloseNothing, InitializeNothing, FreeNothing, NoDescriptor, NoPipe,
    NoPolicy,       NoTransfer,   NoTransfer,        NoControl,   NoAbort,      CollectRecord,
};

}  // namespace

void UsbOverlappedPrepare(UsbOverlapped* ov, WaitHandle event)
{
    std::memset(ov->system, 0, sizeof ov->system);
    ov->event = event;
    ov->result = UsbResult::Pending;
    ov->count = 0;
    ov->finished.store(0, std::memory_order_relaxed);
}

void UsbOverlappedFinish(UsbOverlapped* ov, UsbResult result, uint32_t count)
{
    ov->result = result;
    ov->count = count;
    ov->finished.store(1, std::memory_order_release);
    if (ov->event == 0) return;
    // The event is an eventfd (a manual-reset event of this layer): signalled
    // while its counter is non-zero.
    const uint64_t one = 1;
    while (write(posix::FdOf(ov->event), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

UsbBinding LoadUsb()
{
    const UsbOps* ops = installed.load();
    return {ops != nullptr ? ops : &systemOps, nullptr};
}

void ReleaseUsb(UsbBinding* binding)
{
    binding->ops = nullptr;
    binding->module = nullptr;
}

void InstallUsbOps(const UsbOps* ops) { installed.store(ops); }

bool WaitForUsbEvent(WaitHandle event, uint32_t timeoutMs)
{
    if (event == 0) return false;
    pollfd pfd{posix::FdOf(event), posix::EventsOf(event), 0};
    return posix::PollRestarting(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLNVAL) == 0;
}

}  // namespace os
