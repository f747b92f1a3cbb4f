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

// Errors after which nothing more can come from the device: it was removed
// or its handle is no longer valid, or the pipe it is reached through was
// closed. Every other error leaves the device in place. That includes
// ERROR_OPERATION_ABORTED: the system cancels a thread's reads when the
// thread ends, and a read is started by whichever thread holds the lock (the
// first one by the thread that opens the device), so a cancelled read says
// nothing about the device.
bool IsGoneError(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE:
    case ERROR_HANDLE_EOF:
    case ERROR_BROKEN_PIPE:
    case ERROR_PIPE_NOT_CONNECTED:
    case ERROR_NO_DATA:
    case ERROR_DEVICE_NOT_CONNECTED:
    case ERROR_DEV_NOT_EXIST:
    case ERROR_DEVICE_REMOVED: return true;
    default: return false;
    }
}

// How an operation that ended stands, from the system's answer. For a read,
// ERROR_MORE_DATA is a message longer than the buffer whose first part was
// read; the rest is still waiting (Collect reads and drops it).
FileIoResult Outcome(const FileIo* io, BOOL ok, DWORD error, DWORD count)
{
    if (ok) return !io->write && count == 0 ? FileIoResult::Empty : FileIoResult::Done;
    if (!io->write && error == ERROR_MORE_DATA) return FileIoResult::Oversized;
    return IsGoneError(error) ? FileIoResult::Gone : FileIoResult::Failed;
}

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
    const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && error == ERROR_IO_PENDING) return FileIoResult::Pending;
    return EndAtOnce(io, Outcome(io, ok, error, count), count);
}

// Reads into the record's buffer again, on the record's device.
FileIoResult Read(FileIo* io)
{
    OVERLAPPED* ov = Prepare(io, io->file, io->buffer, io->length, false);
    DWORD count = 0;
    const BOOL ok = ReadFile(H(io->file), io->buffer, io->length, &count, ov);
    return Started(io, ok, count);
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
    // A device reached through a pipe is read a message at a time, as a
    // driver's device is: a pipe end opened for reading bytes would return a
    // long message as several reads, and a short one merged with the next.
    if (GetFileType(h) == FILE_TYPE_PIPE) {
        DWORD mode = PIPE_READMODE_MESSAGE;
        SetNamedPipeHandleState(h, &mode, nullptr, nullptr);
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
    io->dropping = false;
    OVERLAPPED* ov = Prepare(io, file, buffer, length, false);
    DWORD count = 0;
    const BOOL ok = ReadFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

FileIoResult StartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    io->dropping = false;
    OVERLAPPED* ov = Prepare(io, file, const_cast<void*>(buffer), length, true);
    DWORD count = 0;
    const BOOL ok = WriteFile(H(file), buffer, length, &count, ov);
    return Started(io, ok, count);
}

WaitHandle WaitHandleOf(const FileIo* io) { return io->event.Handle(); }

// Parts of an oversized message read and dropped in one collection; a longer
// message is dropped over further passes of the worker, each ending with the
// record's event set.
constexpr int kDropReadsPerCollect = 8;

FileIoResult Collect(FileIo* io, uint32_t* count)
{
    *count = 0;
    if (!io->pending) return FileIoResult::Failed;
    for (int dropReads = 0;; ++dropReads) {
        FileIoResult result;
        uint32_t n = 0;
        if (io->ended) {
            result = io->result;
            n = io->count;
        } else {
            DWORD moved = 0;
            const BOOL ok = GetOverlappedResult(H(io->file), Ov(io->system), &moved, FALSE);
            const DWORD error = ok ? ERROR_SUCCESS : GetLastError();
            if (!ok && error == ERROR_IO_INCOMPLETE) return FileIoResult::Pending;
            result = Outcome(io, ok, error, moved);
            n = moved;
        }
        if (result == FileIoResult::Oversized) {
            // The rest of the message is read into the same buffer and
            // dropped, so that the next read starts with the next message.
            io->dropping = true;
            if (Read(io) == FileIoResult::Pending || dropReads + 1 >= kDropReadsPerCollect) {
                return FileIoResult::Pending;
            }
            continue;
        }
        if (io->dropping && (result == FileIoResult::Done || result == FileIoResult::Empty)) {
            // The last part of the dropped message.
            result = FileIoResult::Oversized;
        }
        io->dropping = false;
        io->pending = false;
        io->ended = false;
        if (result == FileIoResult::Done) *count = n;
        return result;
    }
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
    io->dropping = false;
}

const FileOps kSystemFileOps = {Open, Close, StartRead, StartWrite, WaitHandleOf, Collect, Cancel};

}  // namespace

bool FileIoCreate(FileIo* io) { return io->event.Create(); }

const FileOps* SystemFileOps() { return &kSystemFileOps; }

}  // namespace os
