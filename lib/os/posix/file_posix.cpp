#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "os/os_backend.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

int Fd(FileHandle file) { return posix::FdOfFile(file); }

// One attempt at the operation on the non-blocking descriptor.
FileIoResult Perform(FileIo* io, uint32_t* count)
{
    const int fd = Fd(io->file);
    for (;;) {
        ssize_t n;
        if (io->write) {
            // A socket whose peer has gone must fail the write, not raise SIGPIPE.
            n = send(fd, io->buffer, io->length, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && errno == ENOTSOCK) n = write(fd, io->buffer, io->length);
        } else {
            n = read(fd, io->buffer, io->length);
        }
        if (n > 0 || (n == 0 && io->write)) {
            *count = static_cast<uint32_t>(n);
            return FileIoResult::Done;
        }
        // End-of-file: the device has gone. Calling it a failure keeps a dead
        // device from completing reads for ever.
        if (n == 0) return FileIoResult::Failed;
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return FileIoResult::Failed;
        // Would block. A hung-up or failed descriptor is always "ready", so
        // waiting for it again would spin: it ends the operation instead.
        pollfd pfd{fd, static_cast<short>(io->write ? POLLOUT : POLLIN), 0};
        if (posix::PollRestarting(&pfd, 1, 0) > 0 && (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
            return FileIoResult::Failed;
        }
        return FileIoResult::Pending;
    }
}

FileIoResult Start(FileIo* io, FileHandle file, void* buffer, uint32_t length, bool isWrite)
{
    io->event.Reset();
    io->file = file;
    io->buffer = buffer;
    io->length = length;
    io->write = isWrite;
    io->pending = true;
    io->ended = false;
    io->count = 0;
    const FileIoResult result = Perform(io, &io->count);
    if (result != FileIoResult::Pending) {
        io->ended = true;
        io->result = result;
        io->event.Set();
    }
    return result;
}

OpenResult Open(const char* utf8Path, const char16_t*, FileHandle* file)
{
    *file = 0;
    if (utf8Path == nullptr || utf8Path[0] == 0) return OpenResult::Failed;
    int fd;
    do {
        fd = open(utf8Path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == EACCES || errno == EPERM ? OpenResult::AccessDenied : OpenResult::Failed;
    *file = posix::FileFromFd(fd);
    return OpenResult::Ok;
}

void Close(FileHandle file)
{
    if (file != 0) close(Fd(file));
}

FileIoResult StartRead(FileIo* io, FileHandle file, void* buffer, uint32_t length)
{
    return Start(io, file, buffer, length, false);
}

FileIoResult StartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    return Start(io, file, const_cast<void*>(buffer), length, true);
}

WaitHandle WaitHandleOf(const FileIo* io)
{
    if (io->ended) return io->event.Handle();
    return posix::MakeHandle(Fd(io->file), io->write ? POLLOUT : POLLIN);
}

FileIoResult Collect(FileIo* io, uint32_t* count)
{
    *count = 0;
    if (!io->pending) return FileIoResult::Failed;
    FileIoResult result;
    if (io->ended) {
        result = io->result;
        *count = io->count;
    } else {
        result = Perform(io, count);
        if (result == FileIoResult::Pending) return result;
    }
    io->pending = false;
    io->ended = false;
    io->event.Reset();
    return result;
}

// Nothing runs in the background here: a pending operation is performed only
// when it is collected. Dropping it is all a cancel needs.
void Cancel(FileIo* io)
{
    io->pending = false;
    io->ended = false;
    io->event.Reset();
}

const FileOps kSystemFileOps = {Open, Close, StartRead, StartWrite, WaitHandleOf, Collect, Cancel};

}  // namespace

bool FileIoCreate(FileIo* io) { return io->event.Create(); }

const FileOps* SystemFileOps() { return &kSystemFileOps; }

}  // namespace os
