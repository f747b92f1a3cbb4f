// What the umockdev suites measure and send: the process's threads and open
// files, waiting for a condition, frames and the packet streams they travel as.
#pragma once
#include <chrono>
#include <cstdint>
#include <thread>

#include "common/frames.h"
#include "common/threads.h"
#include "common/wait.h"
#include "engines/packet_stream.h"
#include "usbfs_interface.h"

namespace umock {

using common::EntriesOf;
using common::ThreadCount;
// A thread joined a moment ago may still be listed: compare after the count
// has had time to fall (see common::ThreadCountFallsTo).
using common::ThreadCountFallsTo;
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
    return ::WaitUntil(done, limitMs, 2);
}

using common::FeedFullFrame;
using common::MakeFrame;
using common::Stream;

}  // namespace umock
