// How often the bridge's threads wake: each time a thread blocks (a wait on
// its event loop, a condition, a transfer) the scheduler counts a voluntary
// switch, and each such sleep ends in a wakeup. For console_bench's check
// that a console no page has open wakes nothing (Linux: /proc/self/task).
#pragma once
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <string>

namespace bench {

struct WakeupMark {
    uint64_t io = 0, others = 0;
    int threads = 0;  // the I/O thread among them
    std::chrono::steady_clock::time_point wall;
};

struct Wakeups {
    double ioPerSecond = 0, othersPerSecond = 0;
    int threads = 0;
};

inline uint64_t VoluntarySwitches(const std::string& taskDir)
{
    std::ifstream status(taskDir + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stoull(line.substr(24));
    }
    return 0;
}

// The I/O thread `ioTid`, and every other thread called `bridgeName` (the
// interfaces' threads and the console's take it from the I/O thread) or one
// of the library's.
inline WakeupMark CountWakeups(long ioTid, const char* bridgeName)
{
    WakeupMark m;
    m.wall = std::chrono::steady_clock::now();
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return m;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != bridgeName && comm != "vexa-worker" && comm != "vexa-usb-events") continue;
        ++m.threads;
        const uint64_t switches = VoluntarySwitches(dir);
        if (std::stol(entry->d_name) == ioTid) {
            m.io = switches;
        } else {
            m.others += switches;
        }
    }
    closedir(tasks);
    return m;
}

inline Wakeups WakeupsBetween(const WakeupMark& a, const WakeupMark& b)
{
    const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
    Wakeups w;
    if (wall <= 0) return w;
    // A thread that ended between the marks takes its count with it.
    auto gain = [wall](uint64_t from, uint64_t to) { return to > from ? static_cast<double>(to - from) / wall : 0.0; };
    w.ioPerSecond = gain(a.io, b.io);
    w.othersPerSecond = gain(a.others, b.others);
    w.threads = b.threads;
    return w;
}

}  // namespace bench
