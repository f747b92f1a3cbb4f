/*
 * Runs threads on pthreads and supplies the monotonic clock, the sleep and the restarting poll()
 * behind the event waits. Starting a thread hands a heap record to the new thread, which copies
 * and frees it, sets its own nice value and then calls the procedure; joining or destroying the
 * object waits for that procedure to return.
 */
#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdlib>

#include "os/os_seams.h"
#include "os/os_thread.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

// Linux keeps a nice value per thread, so PRIO_PROCESS with this id touches the calling thread
// alone.
pid_t Tid() { return static_cast<pid_t>(syscall(SYS_gettid)); }

struct StartRecord {
    ThreadProc proc;
    void* arg;
    int nice;
};

void* StartRoutine(void* p)
{
    StartRecord start = *static_cast<StartRecord*>(p);
    std::free(p);
    // One step above the creator; refused without the right to raise it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(Tid()), start.nice);
    const uint32_t result = start.proc(start.arg);
    return reinterpret_cast<void*>(static_cast<uintptr_t>(result));
}

uint64_t Elapsed(const timespec& from)
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // The nanosecond part may be negative; its unsigned wrap cancels in the sum: from 1.9 s to 2.1
    // s gives 1000 - 800 = 200.
    return static_cast<uint64_t>(now.tv_sec - from.tv_sec) * 1000u +
           static_cast<uint64_t>((now.tv_nsec - from.tv_nsec) / 1000000);
}

}  // namespace

bool Thread::Start(ThreadProc proc, void* arg, const char* name)
{
    if (started_ || fault::TakeThreadStartFailure()) return false;
    auto* start = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (start == nullptr) return false;
    *start = {proc, arg, -CurrentThreadPriority() - 1};
    pthread_t thread;
    if (pthread_create(&thread, nullptr, StartRoutine, start) != 0) {
        // No thread took the record over, so it is still ours to free.
        std::free(start);
        return false;
    }
    // A name the system refuses (too long) leaves the thread unnamed.
    if (name != nullptr) (void)pthread_setname_np(thread, name);
    handle_ = static_cast<uint64_t>(thread);
    started_ = true;
    return true;
}

void Thread::Join()
{
    if (!started_) return;
    pthread_join(static_cast<pthread_t>(handle_), nullptr);
    started_ = false;
}

Thread::~Thread() { Join(); }

uint32_t CurrentThreadId() { return static_cast<uint32_t>(Tid()); }

int CurrentThreadPriority()
{
    // -1 is also a valid nice value, so only errno tells a failure apart.
    errno = 0;
    const int nice = getpriority(PRIO_PROCESS, static_cast<id_t>(Tid()));
    return errno == 0 ? -nice : 0;
}

void SleepMs(uint32_t ms)
{
    timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000L};
    // nanosleep writes the unslept rest back into ts, so a signal does not lengthen the sleep.
    while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
    }
}

uint32_t NowMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps to 0 after 2^32 ms, about 49.7 days.
    return static_cast<uint32_t>(static_cast<uint64_t>(ts.tv_sec) * 1000u +
                                 static_cast<uint64_t>(ts.tv_nsec) / 1000000u);
}

namespace posix {

int PollRestarting(pollfd* fds, unsigned count, uint32_t timeoutMs)
{
    // Time-outs above INT_MAX ms are "for ever", as on Windows' INFINITE.
    const bool forever = timeoutMs > 0x7FFFFFFFu;
    timespec start;
    clock_gettime(CLOCK_MONOTONIC, &start);
    for (;;) {
        int wait = -1;
        if (!forever) {
            const uint64_t spent = Elapsed(start);
            // After a signal only the rest is waited: 30 ms into a 100 ms time-out leaves 70.
            wait = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
        }
        const int n = poll(fds, count, wait);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace posix
}  // namespace os
