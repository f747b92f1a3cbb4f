// A network namespace of the calling thread's own (the threads it starts
// afterwards share it) with the loopback up: nothing sent can leave it, and
// its ports are free. Needs root; false with the reason otherwise.
#pragma once
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

inline bool EnterPrivateNetwork(std::string* why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::strerror(errno);
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool up = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_UP);
    up = up && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!up) *why = std::string("loopback not up: ") + std::strerror(errno);
    if (fd >= 0) close(fd);
    return up;
}
