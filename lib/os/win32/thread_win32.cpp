/*
 * Runs a procedure on a thread of its own and waits for its end. Start passes the procedure and
 * argument in a heap record that the new thread copies and frees; Join closes the handle, after
 * which Start may be used again. The destructor joins, so it blocks until the procedure returns.
 */
#include <windows.h>
#include <process.h>

#include <cstdlib>

#include "os/os_seams.h"
#include "os/os_thread.h"

namespace os {

namespace {

struct StartRecord {
    ThreadProc proc;
    void* arg;
};

unsigned __stdcall StartRoutine(void* p)
{
    StartRecord start = *static_cast<StartRecord*>(p);
    std::free(p);
    const unsigned result = start.proc(start.arg);
    // Leaves the thread's handle open, so Join can still wait on it and close it.
    _endthreadex(result);
    return result;
}

HANDLE H(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }

}  // namespace

bool Thread::Start(ThreadProc proc, void* arg, const char*)
{
    if (started_ || fault::TakeThreadStartFailure()) return false;
    auto* start = static_cast<StartRecord*>(std::malloc(sizeof(StartRecord)));
    if (start == nullptr) return false;
    *start = {proc, arg};
    const int priority = GetThreadPriority(GetCurrentThread());
    // Created suspended so that the priority is set before the procedure runs.
    const uintptr_t h = _beginthreadex(nullptr, 0, StartRoutine, start, CREATE_SUSPENDED, nullptr);
    if (h == 0) {
        // No thread exists to free the record, so it is freed here.
        std::free(start);
        return false;
    }
    // One step above the creator; a refusal (already at the top) is ignored.
    SetThreadPriority(H(h), priority + 1);
    ResumeThread(H(h));
    handle_ = h;
    started_ = true;
    return true;
}

void Thread::Join()
{
    if (!started_) return;
    WaitForSingleObject(H(handle_), INFINITE);
    CloseHandle(H(handle_));
    handle_ = 0;
    started_ = false;
}

Thread::~Thread() { Join(); }

uint32_t CurrentThreadId() { return GetCurrentThreadId(); }
int CurrentThreadPriority() { return GetThreadPriority(GetCurrentThread()); }
void SleepMs(uint32_t ms) { Sleep(ms); }
// Wraps to 0 after about 49.7 days; unsigned subtraction of two readings stays right across the
// wrap.
uint32_t NowMs() { return timeGetTime(); }

}  // namespace os
