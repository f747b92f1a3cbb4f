// The file-class device on Windows: a message-mode named pipe server with no
// output buffer, whose path the engine opens with the system's own open.
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/os_backend.h"
#include "sim/sim_file.h"

namespace sim {

namespace {

HANDLE H(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
uint64_t FromHandle(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
OVERLAPPED* Ov(unsigned char* storage) { return reinterpret_cast<OVERLAPPED*>(storage); }

// Waits for an overlapped operation of the peer; cancels it on time-out.
bool Finish(HANDLE h, OVERLAPPED* ov, BOOL started, DWORD timeoutMs, DWORD* count)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(ov->hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(h, ov);
    return GetOverlappedResult(h, ov, count, TRUE) != FALSE;
}

}  // namespace

OpenResult OpenPeerOrDevice(const char* utf8Path, const char16_t* utf16Path, os::FileHandle* file)
{
    return os::SystemFileOps()->open(utf8Path, utf16Path, file);
}

bool FilePeer::Create()
{
    static_assert(sizeof(OVERLAPPED) <= sizeof system_, "overlapped storage too small");
    static std::atomic<uint32_t> serial{0};
    Close();
    std::snprintf(path, sizeof path, "\\\\.\\pipe\\vexa-test-peer-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial.fetch_add(1));
    wchar_t wide[96];
    for (size_t i = 0; i < sizeof path; ++i) {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(path[i]));
        if (path[i] == 0) break;
    }
    // Message mode with no output buffer: each message the peer sends is one
    // read of the engine, and a send ends when the engine has taken it.
    HANDLE h = CreateNamedPipeW(wide, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        path[0] = 0;
        return false;
    }
    handle_ = FromHandle(h);
    if (Listen()) return true;
    Close();
    return false;
}

bool FilePeer::Listen()
{
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) return false;
    OVERLAPPED* ov = Ov(system_);
    std::memset(ov, 0, sizeof *ov);
    ov->hEvent = event;
    if (ConnectNamedPipe(H(handle_), ov) || GetLastError() == ERROR_PIPE_CONNECTED) {
        CloseHandle(event);
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(event);
        return false;
    }
    pending_ = FromHandle(event);
    return true;
}

void FilePeer::EndPending()
{
    if (pending_ == 0) return;
    CancelIoEx(H(handle_), Ov(system_));
    DWORD n = 0;
    GetOverlappedResult(H(handle_), Ov(system_), &n, TRUE);
    CloseHandle(H(pending_));
    pending_ = 0;
}

bool FilePeer::HangUp()
{
    if (handle_ == 0) return false;
    EndPending();
    // The engine's end is cut off; the same pipe instance then waits for the
    // next open of the path.
    DisconnectNamedPipe(H(handle_));
    return Listen();
}

bool FilePeer::Connected(uint32_t timeoutMs)
{
    if (pending_ == 0) return true;
    OVERLAPPED* ov = Ov(system_);
    if (WaitForSingleObject(ov->hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(H(handle_), ov);
    DWORD n = 0;
    const bool ok = GetOverlappedResult(H(handle_), ov, &n, TRUE) != FALSE;
    CloseHandle(H(pending_));
    pending_ = 0;
    return ok;
}

bool FilePeer::Send(const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (handle_ == 0 || !Connected(timeoutMs)) return false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return false;
    DWORD n = 0;
    const BOOL started = WriteFile(H(handle_), data, length, &n, &ov);
    const bool ok = Finish(H(handle_), &ov, started, timeoutMs, &n) && n == length;
    CloseHandle(ov.hEvent);
    return ok;
}

int32_t FilePeer::Receive(void* buffer, uint32_t capacity, uint32_t timeoutMs)
{
    if (handle_ == 0 || !Connected(timeoutMs)) return -1;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return -1;
    DWORD n = 0;
    const BOOL started = ReadFile(H(handle_), buffer, capacity, &n, &ov);
    const bool ok = Finish(H(handle_), &ov, started, timeoutMs, &n);
    CloseHandle(ov.hEvent);
    return ok ? static_cast<int32_t>(n) : -1;
}

void FilePeer::Close()
{
    if (handle_ != 0) {
        EndPending();
        DisconnectNamedPipe(H(handle_));
        CloseHandle(H(handle_));
    }
    handle_ = 0;
    path[0] = 0;
}

void AllowManyOpenFiles() {}

}  // namespace sim
