#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>

#include "os/os_file.h"

namespace os {

static_assert(sizeof(OVERLAPPED) <= sizeof(FileIo::system), "overlapped storage too small");
static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 paths are wide strings");

namespace {

HANDLE H(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
uint64_t FromHandle(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
OVERLAPPED* Ov(unsigned char* storage) { return reinterpret_cast<OVERLAPPED*>(storage); }

// Fresh OVERLAPPED for the next operation, bound to the record's event.
OVERLAPPED* Prepare(FileIo* io, FileHandle file, void* buffer, uint32_t length, bool isWrite)
{
    OVERLAPPED* ov = Ov(io->system);
    std::memset(ov, 0, sizeof *ov);
    ov->hEvent = H(io->event.Handle());
    io->file = file;
    io->buffer = buffer;
    io->length = length;
    io->write = isWrite;
    io->pending = true;
    io->ended = false;
    io->count = 0;
    return ov;
}

// An operation that ended at once still ends through the event, so that its
// owner finishes it on the worker like any other.
FileIoResult EndAtOnce(FileIo* io, FileIoResult result, uint32_t count)
{
    io->ended = true;
    io->result = result;
    io->count = count;
    io->event.Set();
    return result;
}

FileIoResult Started(FileIo* io, BOOL ok, DWORD count)
{
    if (ok) return EndAtOnce(io, FileIoResult::Done, count);
    if (GetLastError() == ERROR_IO_PENDING) return FileIoResult::Pending;
    return EndAtOnce(io, FileIoResult::Failed, 0);
}

}  // namespace

bool FileIoCreate(FileIo* io) { return io->event.Create(); }

OpenResult FileOpen(const char*, const char16_t* utf16Path, FileHandle* file)
{
    *file = 0;
    if (utf16Path == nullptr || utf16Path[0] == 0) return OpenResult::Failed;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(utf16Path), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? OpenResult::AccessDenied : OpenResult::Failed;
    }
    *file = FromHandle(h);
    return OpenResult::Ok;
}

void FileClose(FileHandle file)
{
    if (file != 0) CloseHandle(H(file));
}

FileIoResult FileIoStartRead(FileIo* io, FileHandle file, void* buffer, uint32_t length)
{
    OVERLAPPED* ov = Prepare(io, file, buffer, length, false);
    DWORD count = 0;
    const BOOL ok = ReadFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

FileIoResult FileIoStartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    OVERLAPPED* ov = Prepare(io, file, const_cast<void*>(buffer), length, true);
    bool failWhenCollected = false;
    if (fault::TakeFileWriteFailure(&failWhenCollected)) {
        if (!failWhenCollected) return EndAtOnce(io, FileIoResult::Failed, 0);
        // Seen as pending by the starter; the wait ends at once and the
        // collection reports the failure.
        EndAtOnce(io, FileIoResult::Failed, 0);
        return FileIoResult::Pending;
    }
    DWORD count = 0;
    const BOOL ok = WriteFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

WaitHandle FileIoWaitHandle(const FileIo* io) { return io->event.Handle(); }

FileIoResult FileIoCollect(FileIo* io, uint32_t* count)
{
    *count = 0;
    if (!io->pending) return FileIoResult::Failed;
    FileIoResult result;
    if (io->ended) {
        result = io->result;
        *count = io->count;
    } else {
        DWORD n = 0;
        if (GetOverlappedResult(H(io->file), Ov(io->system), &n, FALSE)) {
            result = FileIoResult::Done;
            *count = n;
        } else if (GetLastError() == ERROR_IO_INCOMPLETE) {
            return FileIoResult::Pending;
        } else {
            result = FileIoResult::Failed;
        }
    }
    io->pending = false;
    io->ended = false;
    return result;
}

void FileIoCancel(FileIo* io)
{
    if (!io->pending) return;
    if (!io->ended) {
        // The system writes into the record and buffer until the operation
        // has ended, so the wait for that end is what makes freeing them safe.
        CancelIoEx(H(io->file), Ov(io->system));
        DWORD n = 0;
        GetOverlappedResult(H(io->file), Ov(io->system), &n, TRUE);
    }
    io->pending = false;
    io->ended = false;
}

// ---- Test facility ----------------------------------------------------------

namespace {

// Waits for an overlapped operation of the peer; cancels it on time-out.
bool Finish(HANDLE h, OVERLAPPED* ov, BOOL started, DWORD timeoutMs, DWORD* count)
{
    if (!started && GetLastError() != ERROR_IO_PENDING) return false;
    if (WaitForSingleObject(ov->hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(h, ov);
    return GetOverlappedResult(h, ov, count, TRUE) != FALSE;
}

// The engine connects when it opens the path; the peer's first transfer waits
// for that.
bool Connected(FileTestPeer* peer, DWORD timeoutMs)
{
    if (peer->pending == 0) return true;
    OVERLAPPED* ov = Ov(peer->system);
    if (WaitForSingleObject(ov->hEvent, timeoutMs) != WAIT_OBJECT_0) CancelIoEx(H(peer->handle), ov);
    DWORD n = 0;
    const bool ok = GetOverlappedResult(H(peer->handle), ov, &n, TRUE) != FALSE;
    CloseHandle(H(peer->pending));
    peer->pending = 0;
    return ok;
}

}  // namespace

FileTestPeer::~FileTestPeer() { FileTestPeerClose(this); }

bool FileTestPeerCreate(FileTestPeer* peer)
{
    static std::atomic<uint32_t> serial{0};
    FileTestPeerClose(peer);
    std::snprintf(peer->path, sizeof peer->path, "\\\\.\\pipe\\vexa-test-peer-%lu-%u",
                  static_cast<unsigned long>(GetCurrentProcessId()), serial.fetch_add(1));
    wchar_t wide[96];
    for (size_t i = 0; i < sizeof peer->path; ++i) {
        wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(peer->path[i]));
        if (peer->path[i] == 0) break;
    }
    // Message mode with no output buffer: each message the peer sends is one
    // read of the engine, and a send ends when the engine has taken it.
    HANDLE h = CreateNamedPipeW(wide, PIPE_ACCESS_DUPLEX | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                PIPE_TYPE_MESSAGE | PIPE_READMODE_MESSAGE | PIPE_WAIT, 1, 0, 4096, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        peer->path[0] = 0;
        return false;
    }
    HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (event == nullptr) {
        CloseHandle(h);
        peer->path[0] = 0;
        return false;
    }
    peer->handle = FromHandle(h);
    OVERLAPPED* ov = Ov(peer->system);
    std::memset(ov, 0, sizeof *ov);
    ov->hEvent = event;
    if (ConnectNamedPipe(h, ov) || GetLastError() == ERROR_PIPE_CONNECTED) {
        CloseHandle(event);
        return true;
    }
    if (GetLastError() != ERROR_IO_PENDING) {
        CloseHandle(event);
        FileTestPeerClose(peer);
        return false;
    }
    peer->pending = FromHandle(event);
    return true;
}

bool FileTestPeerSend(FileTestPeer* peer, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (peer->handle == 0 || !Connected(peer, timeoutMs)) return false;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return false;
    DWORD n = 0;
    const BOOL started = WriteFile(H(peer->handle), data, length, &n, &ov);
    const bool ok = Finish(H(peer->handle), &ov, started, timeoutMs, &n) && n == length;
    CloseHandle(ov.hEvent);
    return ok;
}

int32_t FileTestPeerReceive(FileTestPeer* peer, void* buffer, uint32_t capacity, uint32_t timeoutMs)
{
    if (peer->handle == 0 || !Connected(peer, timeoutMs)) return -1;
    OVERLAPPED ov{};
    ov.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (ov.hEvent == nullptr) return -1;
    DWORD n = 0;
    const BOOL started = ReadFile(H(peer->handle), buffer, capacity, &n, &ov);
    const bool ok = Finish(H(peer->handle), &ov, started, timeoutMs, &n);
    CloseHandle(ov.hEvent);
    return ok ? static_cast<int32_t>(n) : -1;
}

void FileTestPeerClose(FileTestPeer* peer)
{
    if (peer->handle != 0) {
        if (peer->pending != 0) {
            CancelIoEx(H(peer->handle), Ov(peer->system));
            DWORD n = 0;
            GetOverlappedResult(H(peer->handle), Ov(peer->system), &n, TRUE);
            CloseHandle(H(peer->pending));
            peer->pending = 0;
        }
        DisconnectNamedPipe(H(peer->handle));
        CloseHandle(H(peer->handle));
    }
    peer->handle = 0;
    peer->path[0] = 0;
}

}  // namespace os
