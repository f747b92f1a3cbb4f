// The seams of os_seams.h, the same on every system: what a test installed,
// or else the system's own source and tables; the armed failures.
#include <atomic>

#include "os/os_backend.h"
#include "os/os_seams.h"

namespace os {

namespace {
// Null stands for nothing installed. Only the pointer is kept, so an installed table must outlive
// its use. The release store and acquire load pair up: a thread that sees the pointer also sees
// the contents written before the install.
std::atomic<const InterfaceSource*> installedSource{nullptr};
std::atomic<const UsbOps*> installedUsb{nullptr};
std::atomic<const FileOps*> installedFile{nullptr};
}  // namespace

const InterfaceSource* CurrentInterfaceSource()
{
    const InterfaceSource* source = installedSource.load(std::memory_order_acquire);
    return source != nullptr ? source : SystemInterfaceSource();
}

void InstallInterfaceSource(const InterfaceSource* source) { installedSource.store(source, std::memory_order_release); }

UsbBinding LoadUsb()
{
    // While a table is installed, LoadSystemUsb is not called at all.
    if (const UsbOps* ops = installedUsb.load(std::memory_order_acquire)) return {ops, nullptr};
    return LoadSystemUsb();
}

void InstallUsbOps(const UsbOps* ops) { installedUsb.store(ops, std::memory_order_release); }

const FileOps* CurrentFileOps()
{
    const FileOps* ops = installedFile.load(std::memory_order_acquire);
    return ops != nullptr ? ops : SystemFileOps();
}

void InstallFileOps(const FileOps* ops) { installedFile.store(ops, std::memory_order_release); }

namespace fault {
namespace {
std::atomic<int> threadStartFailures{0};
std::atomic<int> eventCreateFailures{0};
std::atomic<int> waitCollectionFailures{0};
std::atomic<void (*)()> descriptorClosedHook{nullptr};

// Uses up one armed failure: a counter of 2 answers true, true, then false. A zero or negative
// count fails nothing.
bool Take(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        // A failed exchange reloads n, so the loop tests the current value again. Two threads
        // cannot both take the last failure, and the counter is not driven below zero.
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}
}  // namespace

// Arming replaces whatever count is left rather than adding to it.
void FailThreadStarts(int count) { threadStartFailures.store(count); }
void OnDescriptorClosed(void (*hook)()) { descriptorClosedHook.store(hook); }
void DescriptorClosed()
{
    // Loaded once, so a hook cleared by another thread after the test cannot turn this into a call
    // through null.
    if (void (*hook)() = descriptorClosedHook.load()) hook();
}
void FailEventCreates(int count) { eventCreateFailures.store(count); }
bool TakeThreadStartFailure() { return Take(threadStartFailures); }
bool TakeEventCreateFailure() { return Take(eventCreateFailures); }
void FailWaitCollections(int count) { waitCollectionFailures.store(count); }
bool TakeWaitCollectionFailure() { return Take(waitCollectionFailures); }

}  // namespace fault
}  // namespace os
