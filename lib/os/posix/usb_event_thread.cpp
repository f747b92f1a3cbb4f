#include "os/posix/usb_event_thread.h"

#include <libusb.h>

#include <atomic>
#include <mutex>

#include "os/os_thread.h"

namespace os {
namespace posix {

namespace {

// The event loop re-checks its stop flag at least this often; stopping
// normally interrupts it at once.
constexpr long kEventSliceSeconds = 1;

struct Shared {
    std::mutex mutex;
    int users = 0;
    libusb_context* context = nullptr;
    Thread thread;
    std::atomic<int> stop{0};
};

// Made on first use and never destroyed, on purpose: a process may end
// (return from main, exit()) with a device still open, or with a context
// reference kept for a transfer the device never gave back, and a destructor
// run at exit would join an event thread that only the last release stops,
// so the process would never end. Left alone, the thread ends with the
// process. The pointer stays reachable, so LeakSanitizer does not report it.
Shared& State()
{
    static Shared* const shared = new Shared;
    return *shared;
}

// Transfer callbacks run here and only finish their records, so the worker
// still completes every transfer, in submission order.
uint32_t EventLoop(void* arg)
{
    auto* shared = static_cast<Shared*>(arg);
    while (shared->stop.load(std::memory_order_acquire) == 0) {
        timeval slice{kEventSliceSeconds, 0};
        libusb_handle_events_timeout_completed(shared->context, &slice, nullptr);
    }
    return 0;
}

bool Start(Shared& s)
{
    if (libusb_init(&s.context) != LIBUSB_SUCCESS) {
        s.context = nullptr;
        return false;
    }
    s.stop.store(0, std::memory_order_release);
    if (!s.thread.Start(EventLoop, &s, "vexa-usb-events")) {
        libusb_exit(s.context);
        s.context = nullptr;
        return false;
    }
    return true;
}

void Stop(Shared& s)
{
    s.stop.store(1, std::memory_order_release);
    libusb_interrupt_event_handler(s.context);
    s.thread.Join();
    libusb_exit(s.context);
    s.context = nullptr;
}

}  // namespace

libusb_context* AcquireUsbContext()
{
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users == 0 && !Start(s)) return nullptr;
    ++s.users;
    return s.context;
}

void ReleaseUsbContext()
{
    Shared& s = State();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.users == 0) return;
    if (--s.users == 0) Stop(s);
}

}  // namespace posix
}  // namespace os
