// What the umockdev suites measure and send: the process's threads and open
// files, waiting for a condition, frames and the packet streams they travel as.
#pragma once
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <thread>

#include "engines/packet_stream.h"
#include "usbfs_interface.h"

namespace umock {

inline size_t EntriesOf(const char* directory)
{
    size_t n = 0;
    if (DIR* d = opendir(directory)) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

inline size_t ThreadCount() { return EntriesOf("/proc/self/task"); }
// Counts the directory's own descriptor too, the same every time.
inline size_t FdCount() { return EntriesOf("/proc/self/fd"); }

// What count() gives once it has not changed for 100 ms (at most 2 s):
// umockdev and GLib start their helper threads and close their side of a
// finished connection on their own time, a little later.
template <typename Count>
size_t Settled(Count count)
{
    size_t last = count();
    int still = 0;
    for (int i = 0; i < 200 && still < 10; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = count();
        still = now == last ? still + 1 : 0;
        last = now;
    }
    return last;
}

// Polls until done() holds; false after limitMs.
template <typename Done>
bool WaitUntil(Done done, int limitMs = 5000)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// n bytes that differ from their neighbours and, by seed, from other frames'.
inline Bytes MakeFrame(uint32_t n, uint8_t seed)
{
    Bytes frame(n);
    for (uint32_t i = 0; i < n; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
    if (n != 0) frame[0] = 0;
    return frame;
}

inline Bytes Stream(const Bytes& frame)
{
    uint8_t out[kMaxStream];
    const size_t n = EncodePacketStream(frame.data(), static_cast<uint32_t>(frame.size()), out);
    return Bytes(out, out + n);
}

// A full-length frame ends itself, so the library delivers it without
// waiting for the next one's start code.
inline void FeedFullFrame(UsbfsInterface& device, const Bytes& frame)
{
    const Bytes stream = Stream(frame);
    for (size_t at = 0; at < stream.size(); at += kPacketSize) {
        const size_t end = at + kPacketSize < stream.size() ? at + kPacketSize : stream.size();
        device.FeedIn(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

}  // namespace umock
