#include <windows.h>

#include <cstring>

#include "os/os_wait.h"

namespace os {

static_assert(sizeof(MSG) <= sizeof(ThreadMessage::raw), "message record too small");
static_assert(sizeof(HANDLE) == sizeof(WaitHandle), "handles are stored as 8-byte values");

namespace {
// Wake mask of the worker's wait: all input.
constexpr DWORD kWorkerWakeMask = 0x1CFF;
}  // namespace

void CreateThreadMessageQueue()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// The system drops a thread's queue when the thread ends.
void DestroyThreadMessageQueue() {}

bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return PostThreadMessageW(threadId, message, wParam, lParam) != 0;
}

bool PeekThreadMsg(ThreadMessage* out)
{
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    out->window = msg.hwnd;
    out->message = msg.message;
    out->wParam = msg.wParam;
    out->lParam = msg.lParam;
    std::memcpy(out->raw, &msg, sizeof msg);
    return true;
}

void DispatchThreadMsg(const ThreadMessage& message)
{
    MSG msg;
    std::memcpy(&msg, message.raw, sizeof msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    if (count > kMaxWaitHandles) return kWaitFailed;
    const DWORD r =
        MsgWaitForMultipleObjects(count, reinterpret_cast<const HANDLE*>(handles), FALSE, timeoutMs, kWorkerWakeMask);
    if (r == WAIT_FAILED) return kWaitFailed;
    if (r == WAIT_TIMEOUT) return kWaitTimeout;
    return r - WAIT_OBJECT_0;
}

}  // namespace os
