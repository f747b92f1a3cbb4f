#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "os/os_file.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

int Fd(FileHandle file) { return static_cast<int>(file) - 1; }
FileHandle FromFd(int fd) { return static_cast<FileHandle>(fd) + 1; }

// Descriptors handed out by FileOpen for the made-up paths of test peers.
struct Substitute {
    char path[96];
    int fd;
};
constexpr int kMaxSubstitutes = 16;
std::mutex substituteMutex;
Substitute substitutes[kMaxSubstitutes];

bool AddSubstitute(const char* path, int fd)
{
    std::lock_guard<std::mutex> guard(substituteMutex);
    for (auto& s : substitutes) {
        if (s.path[0] != 0) continue;
        const int length = std::snprintf(s.path, sizeof s.path, "%s", path);
        if (length < 0 || static_cast<size_t>(length) >= sizeof s.path) {
            // A cut path would never match the one opened.
            s.path[0] = 0;
            return false;
        }
        s.fd = fd;
        return true;
    }
    return false;
}

// The descriptor registered for path, now the caller's, or -1.
int TakeSubstitute(const char* path)
{
    std::lock_guard<std::mutex> guard(substituteMutex);
    for (auto& s : substitutes) {
        if (s.path[0] == 0 || std::strcmp(s.path, path) != 0) continue;
        s.path[0] = 0;
        return s.fd;
    }
    return -1;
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
    FileIoResult result;
    bool failWhenCollected = false;
    if (isWrite && fault::TakeFileWriteFailure(&failWhenCollected)) {
        if (failWhenCollected) {
            // Seen as pending by the starter; the wait ends at once and the
            // collection reports the failure.
            io->ended = true;
            io->result = FileIoResult::Failed;
            io->event.Set();
            return FileIoResult::Pending;
        }
        result = FileIoResult::Failed;
    } else {
        result = Perform(io, &io->count);
    }
    if (result != FileIoResult::Pending) {
        io->ended = true;
        io->result = result;
        io->event.Set();
    }
    return result;
}

}  // namespace

bool FileIoCreate(FileIo* io) { return io->event.Create(); }

FileOpenResult FileOpen(const char* utf8Path, const char16_t*, FileHandle* file)
{
    *file = 0;
    if (utf8Path == nullptr || utf8Path[0] == 0) return kFileOpenFailed;
    int fd = TakeSubstitute(utf8Path);
    if (fd >= 0) {
        // Opened as the device would be: non-blocking.
        const int flags = fcntl(fd, F_GETFL);
        if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
            close(fd);
            return kFileOpenFailed;
        }
    } else {
        do {
            fd = open(utf8Path, O_RDWR | O_NONBLOCK | O_CLOEXEC);
        } while (fd < 0 && errno == EINTR);
        if (fd < 0) return errno == EACCES || errno == EPERM ? kFileOpenAccessDenied : kFileOpenFailed;
    }
    *file = FromFd(fd);
    return kFileOpenOk;
}

void FileClose(FileHandle file)
{
    if (file != 0) close(Fd(file));
}

FileIoResult FileIoStartRead(FileIo* io, FileHandle file, void* buffer, uint32_t length)
{
    return Start(io, file, buffer, length, false);
}

FileIoResult FileIoStartWrite(FileIo* io, FileHandle file, const void* buffer, uint32_t length)
{
    return Start(io, file, const_cast<void*>(buffer), length, true);
}

WaitHandle FileIoWaitHandle(const FileIo* io)
{
    if (io->ended) return io->event.Handle();
    return posix::MakeHandle(Fd(io->file), io->write ? POLLOUT : POLLIN);
}

FileIoResult FileIoCollect(FileIo* io, uint32_t* count)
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
void FileIoCancel(FileIo* io)
{
    io->pending = false;
    io->ended = false;
    io->event.Reset();
}

// ---- Test facility ----------------------------------------------------------

FileTestPeer::~FileTestPeer() { FileTestPeerClose(this); }

bool FileTestPeerCreate(FileTestPeer* peer)
{
    static std::atomic<uint32_t> serial{0};
    FileTestPeerClose(peer);
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    const int length = std::snprintf(peer->path, sizeof peer->path, "/vexa-test-peer/%d/%u",
                                     static_cast<int>(getpid()), serial.fetch_add(1));
    if (length < 0 || static_cast<size_t>(length) >= sizeof peer->path || !AddSubstitute(peer->path, fds[1])) {
        close(fds[0]);
        close(fds[1]);
        peer->path[0] = 0;
        return false;
    }
    peer->handle = FromFd(fds[0]);
    return true;
}

bool FileTestPeerSend(FileTestPeer* peer, const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (peer->handle == 0) return false;
    pollfd pfd{Fd(peer->handle), POLLOUT, 0};
    if (posix::PollRestarting(&pfd, 1, timeoutMs) <= 0) return false;
    const ssize_t n = send(Fd(peer->handle), data, length, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(length);
}

int32_t FileTestPeerReceive(FileTestPeer* peer, void* buffer, uint32_t capacity, uint32_t timeoutMs)
{
    if (peer->handle == 0) return -1;
    pollfd pfd{Fd(peer->handle), POLLIN, 0};
    if (posix::PollRestarting(&pfd, 1, timeoutMs) <= 0) return -1;
    ssize_t n;
    do {
        n = recv(Fd(peer->handle), buffer, capacity, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

void FileTestPeerClose(FileTestPeer* peer)
{
    if (peer->path[0] != 0) {
        // An engine end that was never opened goes with the peer.
        const int unclaimed = TakeSubstitute(peer->path);
        if (unclaimed >= 0) close(unclaimed);
        peer->path[0] = 0;
    }
    if (peer->handle != 0) close(Fd(peer->handle));
    peer->handle = 0;
}

}  // namespace os
