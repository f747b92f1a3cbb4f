// The test hooks that put a made-up interface list or a simulated USB device
// in the system's place, the same on every system.
#include <atomic>

#include "os/os_backend.h"

namespace os {

namespace {
std::atomic<const InterfaceSource*> installedSource{nullptr};
std::atomic<const UsbOps*> installedUsb{nullptr};
}  // namespace

const InterfaceSource* CurrentInterfaceSource()
{
    const InterfaceSource* source = installedSource.load(std::memory_order_acquire);
    return source != nullptr ? source : SystemInterfaceSource();
}

void InstallInterfaceSource(const InterfaceSource* source) { installedSource.store(source, std::memory_order_release); }

UsbBinding LoadUsb()
{
    if (const UsbOps* ops = installedUsb.load(std::memory_order_acquire)) return {ops, nullptr};
    return LoadSystemUsb();
}

void InstallUsbOps(const UsbOps* ops) { installedUsb.store(ops, std::memory_order_release); }

}  // namespace os
