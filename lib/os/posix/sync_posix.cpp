#include <errno.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <atomic>

#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/posix/posix_handle.h"

namespace os {

static_assert(sizeof(pthread_mutex_t) <= 64, "lock storage too small");

namespace {
pthread_mutex_t* Mutex(unsigned char* storage) { return reinterpret_cast<pthread_mutex_t*>(storage); }
std::atomic<uint64_t> closedDescriptors{0};
}  // namespace

namespace posix {

void CloseDescriptor(int fd)
{
    // Counted before the close: the number is free for another file only
    // once close() returns, and by then any wait that registers it reads the
    // new count and drops what it knew of the old file. Counted after, a
    // wait in between would take the new file for the old one, still
    // registered, and never watch it (a lost wake until its next pass).
    closedDescriptors.fetch_add(1, std::memory_order_seq_cst);
    close(fd);
    fault::DescriptorClosed();
}

uint64_t ClosedDescriptors() { return closedDescriptors.load(std::memory_order_seq_cst); }

}  // namespace posix

RecursiveLock::RecursiveLock()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(Mutex(storage_), &attr);
    pthread_mutexattr_destroy(&attr);
}

RecursiveLock::~RecursiveLock() { pthread_mutex_destroy(Mutex(storage_)); }
// The lock itself: the analysis cannot see the system mutex behind storage_.
void RecursiveLock::Enter() VEXA_NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_lock(Mutex(storage_)); }
bool RecursiveLock::TryEnter() VEXA_NO_THREAD_SAFETY_ANALYSIS { return pthread_mutex_trylock(Mutex(storage_)) == 0; }
void RecursiveLock::Leave() VEXA_NO_THREAD_SAFETY_ANALYSIS { pthread_mutex_unlock(Mutex(storage_)); }

// A manual-reset event is an eventfd: readable (signalled) while its counter is
// non-zero; Set adds one, Reset drains the counter.
bool Event::Create()
{
    Close();
    if (fault::TakeEventCreateFailure()) return false;
    const int fd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (fd < 0) return false;
    handle_ = posix::MakeHandle(fd, POLLIN);
    return true;
}

void Event::Close()
{
    if (handle_ == 0) return;
    posix::CloseDescriptor(posix::FdOf(handle_));
    handle_ = 0;
}

Event::~Event() { Close(); }

void Event::Set()
{
    if (handle_ == 0) return;
    const uint64_t one = 1;
    // EAGAIN means the counter is already near its limit: still signalled.
    while (write(posix::FdOf(handle_), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Event::Reset()
{
    if (handle_ == 0) return;
    uint64_t value;
    while (read(posix::FdOf(handle_), &value, sizeof value) < 0 && errno == EINTR) {
    }
}

bool Event::IsSet() const
{
    if (handle_ == 0) return false;
    pollfd pfd{posix::FdOf(handle_), POLLIN, 0};
    return posix::PollRestarting(&pfd, 1, 0) > 0;
}

bool WaitForEvent(WaitHandle event, uint32_t timeoutMs)
{
    if (event == 0) return false;
    pollfd pfd{posix::FdOf(event), posix::EventsOf(event), 0};
    return posix::PollRestarting(&pfd, 1, timeoutMs) > 0 && (pfd.revents & POLLNVAL) == 0;
}

uint32_t WaitForEither(WaitHandle first, WaitHandle second, uint32_t timeoutMs)
{
    if (first == 0 || second == 0) return kWaitFailed;
    pollfd fds[2] = {{posix::FdOf(first), posix::EventsOf(first), 0},
                     {posix::FdOf(second), posix::EventsOf(second), 0}};
    const int n = posix::PollRestarting(fds, 2, timeoutMs);
    if (n < 0 || ((fds[0].revents | fds[1].revents) & POLLNVAL) != 0) return kWaitFailed;
    if (fds[0].revents != 0) return 0;
    if (fds[1].revents != 0) return 1;
    return kWaitTimeout;
}

// Linux delivers no window messages: the plain wait is the data calls' wait,
// and a missing event leaves a pause.
bool WaitForEventAlone(WaitHandle event, uint32_t timeoutMs)
{
    if (event != 0) return WaitForEvent(event, timeoutMs);
    SleepMs(timeoutMs);
    return false;
}

}  // namespace os
