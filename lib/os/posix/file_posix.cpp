#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include "os/os_backend.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

int Fd(FileHandle file) { return posix::FdOfFile(file); }

// Errors after which nothing more can come from the descriptor: it is not
// open, its device was removed, or its connection ended. Every other error
// (out of buffers, a device that failed one request, ...) leaves the device
// in place, and a new operation may succeed.
bool IsGoneError(int error)
{
    switch (error) {
    case EBADF:
    case ENODEV:
    case ENXIO:
    case EIO:
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ESHUTDOWN: return true;
    default: return false;
    }
}

// True where every read takes one message: sockets of message or datagram
// type, and character devices (a driver's device node). On pipes, FIFOs,
// stream sockets and plain files a read of no bytes is the end of the stream.
bool KeepsMessages(int fd)
{
    struct stat st = {};
    if (fstat(fd, &st) != 0) return false;
    if (S_ISCHR(st.st_mode)) return true;
    if (!S_ISSOCK(st.st_mode)) return false;
    int type = 0;
    socklen_t size = sizeof type;
    if (getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &size) != 0) return false;
    return type == SOCK_SEQPACKET || type == SOCK_DGRAM;
}

// A read that returned no bytes: an empty message, or the end. On a device
// that keeps messages it is the end only once the other side has hung up and
// nothing is queued behind it (an empty message that came just before the
// hang-up is then taken for the end, which loses nothing: it is no frame).
FileIoResult ZeroRead(int fd)
{
    if (!KeepsMessages(fd)) return FileIoResult::Gone;
    pollfd pfd{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
    if (posix::PollRestarting(&pfd, 1, 0) <= 0) return FileIoResult::Empty;
    if ((pfd.revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) == 0) return FileIoResult::Empty;
    int queued = 0;
    if (ioctl(fd, FIONREAD, &queued) == 0 && queued > 0) return FileIoResult::Empty;
    return FileIoResult::Gone;
}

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
            // A message longer than the buffer would be cut to it without a
            // word (the rest is discarded); the byte read past the buffer
            // into spill is how it shows.
            iovec parts[2] = {{io->buffer, io->length}, {&io->spill, 1}};
            n = readv(fd, parts, 2);
        }
        if (n > 0 || (n == 0 && io->write)) {
            if (!io->write && static_cast<size_t>(n) > io->length) return FileIoResult::Oversized;
            *count = static_cast<uint32_t>(n);
            return FileIoResult::Done;
        }
        if (n == 0) return ZeroRead(fd);
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return IsGoneError(errno) ? FileIoResult::Gone : FileIoResult::Failed;
        }
        // Would block. A hung-up, closed or failed descriptor is always
        // "ready", so waiting for it again would spin: it ends the operation
        // instead, as gone or (an error pending on a device still there) as
        // failed.
        pollfd pfd{fd, static_cast<short>(io->write ? POLLOUT : POLLIN), 0};
        if (posix::PollRestarting(&pfd, 1, 0) > 0) {
            if ((pfd.revents & (POLLHUP | POLLNVAL)) != 0) return FileIoResult::Gone;
            if ((pfd.revents & POLLERR) != 0) return FileIoResult::Failed;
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
    io->dropping = false;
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
    if (file != 0) posix::CloseDescriptor(Fd(file));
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
