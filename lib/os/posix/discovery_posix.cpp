// Discovery on Linux. The device database backend (libudev: devices whose
// VEXA_INTERFACE_CLASS property names the class GUID, the serial taken from
// the USB serial attribute or the VEXA_SERIAL property) is not part of this
// layer yet: until it is, every class's snapshot is empty, so an enumerator
// walks nothing and no interface is found.
#include <atomic>

#include "os/os_discovery.h"

namespace os {

namespace {

std::atomic<const InterfaceSource*> installed{nullptr};

// A snapshot that exists but holds no members: distinct from 0, which would
// mean the system refused one.
constexpr InterfaceSnapshot kEmptySnapshot = 1;

InterfaceSnapshot TakeEmpty(const InterfaceClassGuid*) { return kEmptySnapshot; }
bool FetchNothing(InterfaceSnapshot, uint32_t, InterfaceEntry*) { return false; }
void ReleaseNothing(InterfaceSnapshot) {}

const InterfaceSource kSystemSource = {TakeEmpty, FetchNothing, ReleaseNothing};

}  // namespace

const InterfaceSource* CurrentInterfaceSource()
{
    const InterfaceSource* source = installed.load(std::memory_order_acquire);
    return source != nullptr ? source : &kSystemSource;
}

void InstallInterfaceSource(const InterfaceSource* source) { installed.store(source, std::memory_order_release); }

}  // namespace os
