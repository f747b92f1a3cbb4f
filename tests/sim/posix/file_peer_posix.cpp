// The file-class device on Linux: a SOCK_SEQPACKET socket pair. The engine's
// end waits in a table under the peer's made-up path until the stand-in's
// open hands it out.
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "os/os_backend.h"
#include "os/posix/posix_handle.h"
#include "sim/sim_file.h"

namespace sim {

namespace {

int Fd(uint64_t handle) { return os::posix::FdOfFile(handle); }

// Engine ends of the peers not opened yet, by path.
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
        std::snprintf(s.path, sizeof s.path, "%s", path);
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

}  // namespace

OpenResult OpenPeerOrDevice(const char* utf8Path, const char16_t* utf16Path, os::FileHandle* file)
{
    const int fd = utf8Path != nullptr ? TakeSubstitute(utf8Path) : -1;
    if (fd < 0) return os::SystemFileOps()->open(utf8Path, utf16Path, file);
    // Opened as the device would be: non-blocking.
    *file = 0;
    const int flags = fcntl(fd, F_GETFL);
    if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) {
        close(fd);
        return OpenResult::Failed;
    }
    *file = os::posix::FileFromFd(fd);
    return OpenResult::Ok;
}

bool FilePeer::Create()
{
    static std::atomic<uint32_t> serial{0};
    Close();
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    std::snprintf(path, sizeof path, "/vexa-test-peer/%d/%u", static_cast<int>(getpid()), serial.fetch_add(1));
    if (!AddSubstitute(path, fds[1])) {
        close(fds[0]);
        close(fds[1]);
        path[0] = 0;
        return false;
    }
    handle_ = os::posix::FileFromFd(fds[0]);
    return true;
}

bool FilePeer::Send(const void* data, uint32_t length, uint32_t timeoutMs)
{
    if (handle_ == 0) return false;
    pollfd pfd{Fd(handle_), POLLOUT, 0};
    if (os::posix::PollRestarting(&pfd, 1, timeoutMs) <= 0) return false;
    const ssize_t n = send(Fd(handle_), data, length, MSG_NOSIGNAL);
    return n == static_cast<ssize_t>(length);
}

int32_t FilePeer::Receive(void* buffer, uint32_t capacity, uint32_t timeoutMs)
{
    if (handle_ == 0) return -1;
    pollfd pfd{Fd(handle_), POLLIN, 0};
    if (os::posix::PollRestarting(&pfd, 1, timeoutMs) <= 0) return -1;
    ssize_t n;
    do {
        n = recv(Fd(handle_), buffer, capacity, MSG_DONTWAIT);
    } while (n < 0 && errno == EINTR);
    return n < 0 ? -1 : static_cast<int32_t>(n);
}

bool FilePeer::Listen() { return true; }
void FilePeer::EndPending() {}

bool FilePeer::HangUp()
{
    if (handle_ == 0 || path[0] == 0) return false;
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, fds) != 0) return false;
    // An engine end that was never opened goes; the new one waits under the
    // same path for the next open.
    const int unclaimed = TakeSubstitute(path);
    if (unclaimed >= 0) close(unclaimed);
    if (!AddSubstitute(path, fds[1])) {
        close(fds[0]);
        close(fds[1]);
        return false;
    }
    close(Fd(handle_));
    handle_ = os::posix::FileFromFd(fds[0]);
    return true;
}

void FilePeer::Close()
{
    if (path[0] != 0) {
        // An engine end that was never opened goes with the peer.
        const int unclaimed = TakeSubstitute(path);
        if (unclaimed >= 0) close(unclaimed);
        path[0] = 0;
    }
    if (handle_ != 0) close(Fd(handle_));
    handle_ = 0;
}

void AllowManyOpenFiles()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace sim
