// How a waitable handle is packed on Linux: the poll events in the high half,
// the descriptor plus one in the low half, so that 0 stays "no handle".
#pragma once
#include <poll.h>

#include <cstdint>

#include "os/os_types.h"

namespace os {
namespace posix {

inline WaitHandle MakeHandle(int fd, short events)
{
    return (static_cast<uint64_t>(static_cast<uint16_t>(events)) << 32) | static_cast<uint32_t>(fd + 1);
}
inline int FdOf(WaitHandle h) { return static_cast<int>(static_cast<uint32_t>(h)) - 1; }
inline short EventsOf(WaitHandle h) { return static_cast<short>(h >> 32); }

// How a file handle (os_file.h) carries its descriptor: the descriptor plus
// one, so that 0 stays "none".
inline uint64_t FileFromFd(int fd) { return static_cast<uint64_t>(fd) + 1; }
inline int FdOfFile(uint64_t file) { return static_cast<int>(file) - 1; }

// poll() with a millisecond time-out that restarts after signals.
int PollRestarting(pollfd* fds, unsigned count, uint32_t timeoutMs);

// Closes a descriptor of a waitable handle and counts the close, so that a
// wait set that keeps descriptors registered between waits (WorkWait) learns
// that a number it holds may now stand for another file.
void CloseDescriptor(int fd);
// How many descriptors CloseDescriptor has closed in the process.
uint64_t ClosedDescriptors();

}  // namespace posix
}  // namespace os
