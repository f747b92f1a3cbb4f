// What the soak runs measure on Linux: the process's threads and open files,
// the processor time of chosen threads, and their parameters from the
// environment. Header-only, shared by the simulated and the emulated soaks.
#pragma once
#include <dirent.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace soak {

// The ids of the process's threads now.
inline std::set<long> ThreadIds()
{
    std::set<long> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ids.insert(std::strtol(e->d_name, nullptr, 10));
        }
        closedir(d);
    }
    return ids;
}

// Open descriptors, counting the listing's own one, the same every time.
inline size_t OpenFiles()
{
    size_t n = 0;
    if (DIR* d = opendir("/proc/self/fd")) {
        while (const dirent* e = readdir(d)) {
            if (e->d_name[0] != '.') ++n;
        }
        closedir(d);
    }
    return n;
}

// Nanoseconds the thread has run on a processor; 0 once it has ended.
inline uint64_t CpuNs(long tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%ld/schedstat", tid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    unsigned long long ns = 0;
    if (std::fscanf(f, "%llu", &ns) != 1) ns = 0;
    std::fclose(f);
    return ns;
}

// Processor time of each set of threads over the same next `window`, as a
// share of one core (0.01 is 1 %).
template <size_t N>
std::array<double, N> CpuShares(const std::array<std::set<long>, N>& sets, std::chrono::milliseconds window)
{
    std::array<uint64_t, N> before{};
    for (size_t i = 0; i < N; ++i) {
        for (long t : sets[i]) before[i] += CpuNs(t);
    }
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(window);
    const double elapsed = std::chrono::duration<double, std::nano>(std::chrono::steady_clock::now() - start).count();
    std::array<double, N> shares{};
    for (size_t i = 0; i < N; ++i) {
        uint64_t after = 0;
        for (long t : sets[i]) after += CpuNs(t);
        shares[i] = after > before[i] ? static_cast<double>(after - before[i]) / elapsed : 0.0;
    }
    return shares;
}

// The threads among `tids` with that name (as the library names its own).
inline std::set<long> Named(const std::set<long>& tids, const char* name)
{
    std::set<long> named;
    for (long t : tids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/self/task/%ld/comm", t);
        FILE* f = std::fopen(path, "r");
        if (f == nullptr) continue;
        char comm[32] = {};
        if (std::fgets(comm, sizeof comm, f) != nullptr) {
            comm[std::strcspn(comm, "\n")] = 0;
            if (std::strcmp(comm, name) == 0) named.insert(t);
        }
        std::fclose(f);
    }
    return named;
}

// The threads in `now` that are not in `baseline`.
inline std::set<long> NewThreads(const std::set<long>& baseline, const std::set<long>& now)
{
    std::set<long> added;
    for (long t : now) {
        if (baseline.count(t) == 0) added.insert(t);
    }
    return added;
}

// A whole number from the environment, or `fallback`.
inline long Parameter(const char* name, long fallback)
{
    const char* text = std::getenv(name);
    return text != nullptr && *text != 0 ? std::strtol(text, nullptr, 10) : fallback;
}

// One measured figure, on a line of its own for the soak script to collect.
inline void Figure(const std::string& name, double value, const char* unit)
{
    std::printf("FIGURE %s = %.3f %s\n", name.c_str(), value, unit);
    std::fflush(stdout);
}

// Milliseconds a call took.
template <typename Call>
double TimedMs(Call call)
{
    const auto start = std::chrono::steady_clock::now();
    call();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace soak
