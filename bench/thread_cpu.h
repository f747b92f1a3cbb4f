// CPU time of named threads of this process, for the benchmarks that split a
// figure by thread (Linux: /proc/self/task).
#pragma once
#include <dirent.h>

#include <cstdint>
#include <fstream>
#include <string>

// Run time of this process's threads called `name`, from the scheduler's
// own account (nanoseconds, unlike the ticks of /proc/.../stat), in seconds.
inline double NamedThreadsCpuSeconds(const char* name)
{
    double total = 0;
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr) return 0;
    while (dirent* entry = readdir(tasks)) {
        if (entry->d_name[0] == '.') continue;
        const std::string dir = std::string("/proc/self/task/") + entry->d_name;
        std::string comm;
        std::getline(std::ifstream(dir + "/comm"), comm);
        if (comm != name) continue;
        uint64_t runNs = 0;
        std::ifstream(dir + "/schedstat") >> runNs;
        total += static_cast<double>(runNs) * 1e-9;
    }
    closedir(tasks);
    return total;
}
