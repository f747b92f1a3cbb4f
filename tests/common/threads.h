// The process's threads, where the system lists them (Linux: /proc/self/task),
// for tests that check that no thread outlives what started it.
#pragma once
#include <dirent.h>

#include <cstddef>

#include "common/wait.h"

namespace common {

// The entries of a directory, without "." and ".."; 0 when it cannot be read.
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

// The number of threads of the process; 0 where the system does not list them
// (Windows), and every comparison below then holds.
inline size_t ThreadCount() { return EntriesOf("/proc/self/task"); }

// True once the thread count is at most `expected`, waiting up to limitMs. A
// thread that has just been joined may still be listed for a moment: Linux
// wakes the joiner when the thread clears its id, before it takes the thread
// off the process's list.
inline bool ThreadCountFallsTo(size_t expected, int limitMs = 2000)
{
    return WaitUntil([&] { return ThreadCount() <= expected; }, limitMs);
}

}  // namespace common
