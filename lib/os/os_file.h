// File-class device I/O: a device path opened for overlapped reads and
// writes, one operation at a time per record, whose end is waited on through a
// waitable handle that the worker arms a signal on.
//
// Every operation ends through the record's waitable handle, also one that
// ended at once (completed or failed): its owner arms a signal on
// FileIoWaitHandle after each start and collects the outcome with
// FileIoCollect when the signal fires, so completions always run on the
// worker. On Windows the record is an OVERLAPPED with its manual-reset event.
// On Linux the device is a non-blocking descriptor: a pending operation waits
// for the descriptor's readiness and is performed when it is collected; an
// operation that ended at once signals the record's event instead.
//
// A device exchanges messages: one read takes one message. Both systems sort
// a read's end the same way (FileIoResult): a message of no bytes is Empty, a
// message longer than the buffer is Oversized (read to its end and dropped),
// an error that leaves the device in place is Failed, and the device's end
// (unplugged, hung up, closed, a stream at its end) is Gone.
//
// All calls on one record are made under the lock that guards its owner,
// except FileIoCancel, which its owner calls once nothing else can reach the
// record any more.
#pragma once
#include <cstdint>

#include "os/os_result.h"
#include "os/os_sync.h"
#include "os/os_types.h"

namespace os {

// An open device as an opaque 8-byte value; 0 is "none".
using FileHandle = uint64_t;

// How a start or a collection stands. A read ends with one of the first two
// or one of the last four; a write with Done, Failed or Gone.
enum class FileIoResult : uint32_t {
    Done = 0,     // the operation ended well; the byte count is valid (a read: 1 to length bytes)
    Pending = 1,  // still going on: wait on FileIoWaitHandle again
    Failed = 2,   // it ended with an error while the device is still there: a new operation may succeed
    Empty = 3,    // a read took a message of no bytes
    // A read took a message longer than its buffer. The message was read to
    // its end and dropped: the buffer holds none of it that is valid, and
    // the next read starts with the next message.
    Oversized = 4,
    // The device has gone: unplugged, hung up or closed, or its stream has
    // ended. No later operation on it can succeed.
    Gone = 5,
};

// The record of one operation in progress on a device. It belongs to its
// owner, and it, the buffer and the event must stay valid until the
// operation was collected or cancelled.
struct FileIo {
    FileIo() = default;
    FileIo(const FileIo&) = delete;
    FileIo& operator=(const FileIo&) = delete;

    // The system's own record (OVERLAPPED on Windows).
    alignas(8) unsigned char system[32] = {};
    // Manual-reset event, signalled when an operation ended at once.
    Event event;
    // The device the operation was started on.
    FileHandle file = 0;
    // What the operation moves, kept for performing it when collected.
    void* buffer = nullptr;
    uint32_t length = 0;
    bool write = false;
    // True from a start until the operation is collected or cancelled.
    bool pending = false;
    // The operation ended at once; result and count hold its outcome, and
    // the event is signalled. Every table's collect and wait handle honour
    // it, so a stand-in may end an operation this way on its own.
    bool ended = false;
    FileIoResult result = FileIoResult::Pending;
    uint32_t count = 0;
    // Reads: where the system returns a message cut to the buffer without
    // saying so, one byte read past the buffer tells a message longer than
    // the buffer from one that fills it.
    unsigned char spill = 0;
    // Reads: the message being read is longer than the buffer and the rest of
    // it is still to be read and dropped before the read ends.
    bool dropping = false;
};

// Creates the record's event. False if the system is out of events; the
// record must then not be used.
bool FileIoCreate(FileIo* io);

// The operations on devices and their records, as a table so that a test can
// put a device of its own in the system's place (os_seams.h). The calls below
// go to the system's table unless a test installed another.
struct FileOps {
    OpenResult (*open)(const char* utf8Path, const char16_t* utf16Path, FileHandle* file);
    void (*close)(FileHandle file);
    FileIoResult (*startRead)(FileIo* io, FileHandle file, void* buffer, uint32_t length);
    FileIoResult (*startWrite)(FileIo* io, FileHandle file, const void* buffer, uint32_t length);
    WaitHandle (*waitHandle)(const FileIo* io);
    FileIoResult (*collect)(FileIo* io, uint32_t* count);
    void (*cancel)(FileIo* io);
};

// The system's table, or the one a test installed.
const FileOps* CurrentFileOps();

// Opens a device path for overlapped reading and writing. The path is given
// in both encodings (UTF-8, and NUL-terminated UTF-16), so that each system
// takes the one its call uses. Ok with *file the open device; AccessDenied
// when the system refuses access; Failed otherwise.
inline OpenResult FileOpen(const char* utf8Path, const char16_t* utf16Path, FileHandle* file)
{
    return CurrentFileOps()->open(utf8Path, utf16Path, file);
}
// Closes a device whose operations were all collected or cancelled. 0 is ignored.
inline void FileClose(FileHandle file) { CurrentFileOps()->close(file); }

// Start one read of one message of up to length bytes into buffer, or one
// write of exactly length bytes from it, on a record with no operation in
// progress. Whatever the result, the operation ends through the record's
// waitable handle and is finished by FileIoCollect; any result other than
// Pending only tells that it ended at once.
inline FileIoResult FileIoStartRead(FileIo* io, FileHandle file, void* buffer, uint32_t length)
{
    return CurrentFileOps()->startRead(io, file, buffer, length);
}
inline FileIoResult FileIoStartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    return CurrentFileOps()->startWrite(io, file, buffer, length);
}

// What to arm a signal on while the record's operation is pending.
inline WaitHandle FileIoWaitHandle(const FileIo* io) { return CurrentFileOps()->waitHandle(io); }

// Takes the outcome of the operation, without waiting, once its waitable
// handle was seen signalled. Pending: it has not ended (on Linux the
// descriptor was ready but the operation would still block; on Windows the
// rest of an oversized message is still being read); arm again. Every other
// result ends the operation; *count is the bytes moved on Done, else 0.
inline FileIoResult FileIoCollect(FileIo* io, uint32_t* count) { return CurrentFileOps()->collect(io, count); }

// Cancels the record's operation, if any, and returns once it has ended, so
// that the record and buffer may be freed. The device must still be open.
inline void FileIoCancel(FileIo* io) { CurrentFileOps()->cancel(io); }

}  // namespace os
