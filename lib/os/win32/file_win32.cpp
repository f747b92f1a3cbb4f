#include <windows.h>

#include <cstring>

#include "os/os_backend.h"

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

OpenResult Open(const char*, const char16_t* utf16Path, FileHandle* file)
{
    *file = 0;
    if (utf16Path == nullptr || utf16Path[0] == 0) return OpenResult::Failed;
    HANDLE h = CreateFileW(reinterpret_cast<const wchar_t*>(utf16Path), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        return GetLastError() == ERROR_ACCESS_DENIED ? OpenResult::AccessDenied : OpenResult::Failed;
    }
    *file = FromHandle(h);
    return OpenResult::Ok;
}

void Close(FileHandle file)
{
    if (file != 0) CloseHandle(H(file));
}

FileIoResult StartRead(FileIo* io, FileHandle file, void* buffer, uint32_t length)
{
    OVERLAPPED* ov = Prepare(io, file, buffer, length, false);
    DWORD count = 0;
    const BOOL ok = ReadFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

FileIoResult StartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    OVERLAPPED* ov = Prepare(io, file, const_cast<void*>(buffer), length, true);
    DWORD count = 0;
    const BOOL ok = WriteFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

WaitHandle WaitHandleOf(const FileIo* io) { return io->event.Handle(); }

FileIoResult Collect(FileIo* io, uint32_t* count)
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

void Cancel(FileIo* io)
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

const FileOps kSystemFileOps = {Open, Close, StartRead, StartWrite, WaitHandleOf, Collect, Cancel};

}  // namespace

bool FileIoCreate(FileIo* io) { return io->event.Create(); }

const FileOps* SystemFileOps() { return &kSystemFileOps; }

}  // namespace os
