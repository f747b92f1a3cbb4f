/*
 * Builds the lock, the event and the waits on Win32 objects. The critical section lives inside the
 * lock object; the event keeps its handle as an integer, where 0 means none and makes Set and
 * Reset do nothing. WaitForEvent and WaitForEither also return for window messages and queued
 * APCs, while WaitForEventAlone watches just its event.
 */
#include <windows.h>

#include "os/os_seams.h"
#include "os/os_sync.h"

namespace os {

static_assert(sizeof(CRITICAL_SECTION) <= 64, "lock storage too small");

namespace {
CRITICAL_SECTION* Section(unsigned char* storage) { return reinterpret_cast<CRITICAL_SECTION*>(storage); }
HANDLE H(WaitHandle h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }

// Wake mask of the data calls' wait: QS_ALLINPUT with QS_ALLPOSTMESSAGE.
constexpr DWORD kAppWakeMask = 0x1DFF;
}  // namespace

RecursiveLock::RecursiveLock() { InitializeCriticalSection(Section(storage_)); }
RecursiveLock::~RecursiveLock() { DeleteCriticalSection(Section(storage_)); }
// The lock itself: the analysis cannot see the critical section behind storage_.
void RecursiveLock::Enter() VEXA_NO_THREAD_SAFETY_ANALYSIS { EnterCriticalSection(Section(storage_)); }
bool RecursiveLock::TryEnter() VEXA_NO_THREAD_SAFETY_ANALYSIS
{
    // Succeeds again for the thread that already owns the lock; each success needs its own Leave.
    return TryEnterCriticalSection(Section(storage_)) != 0;
}
void RecursiveLock::Leave() VEXA_NO_THREAD_SAFETY_ANALYSIS { LeaveCriticalSection(Section(storage_)); }

bool Event::Create()
{
    // A second Create leaks no handle, but if it then fails the event is left without one.
    Close();
    if (fault::TakeEventCreateFailure()) return false;
    // Manual reset and initially unset: the signal stays until Reset, so neither a wait nor IsSet
    // consumes it.
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (h == nullptr) return false;
    handle_ = reinterpret_cast<uintptr_t>(h);
    return true;
}

void Event::Close()
{
    if (handle_ == 0) return;
    CloseHandle(H(handle_));
    handle_ = 0;
}

Event::~Event() { Close(); }
void Event::Set()
{
    if (handle_ != 0) SetEvent(H(handle_));
}
void Event::Reset()
{
    if (handle_ != 0) ResetEvent(H(handle_));
}
bool Event::IsSet() const { return handle_ != 0 && WaitForSingleObject(H(handle_), 0) == WAIT_OBJECT_0; }

bool WaitForEvent(WaitHandle event, uint32_t timeoutMs)
{
    if (event == 0) return false;
    HANDLE h = H(event);
    const DWORD r = MsgWaitForMultipleObjectsEx(1, &h, timeoutMs, kAppWakeMask, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    // False does not prove that the timeout passed: a message, an APC or a failed wait gives it
    // too.
    return r == WAIT_OBJECT_0;
}

uint32_t WaitForEither(WaitHandle first, WaitHandle second, uint32_t timeoutMs)
{
    if (first == 0 || second == 0) return kWaitFailed;
    HANDLE h[2] = {H(first), H(second)};
    // With both signalled the lowest index is reported: `first` wins.
    const DWORD r = MsgWaitForMultipleObjectsEx(2, h, timeoutMs, kAppWakeMask, MWMO_ALERTABLE | MWMO_INPUTAVAILABLE);
    if (r == WAIT_OBJECT_0 || r == WAIT_OBJECT_0 + 1) return r - WAIT_OBJECT_0;
    if (r == WAIT_FAILED) return kWaitFailed;
    // Messages and APCs end here as well as real timeouts, so this can be returned before
    // timeoutMs is over.
    return kWaitTimeout;
}

bool WaitForEventAlone(WaitHandle event, uint32_t timeoutMs)
{
    if (event == 0) {
        // Without an event the call still takes its full time, so a loop around it does not spin.
        Sleep(timeoutMs);
        return false;
    }
    return WaitForSingleObject(H(event), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace os
