// Time for the commands that repeat: a steady clock in seconds and waiting
// for the next tick of a rate.
#pragma once
#include <chrono>

namespace vexacli {

class Stopwatch {
public:
    Stopwatch() : start_(std::chrono::steady_clock::now()) {}
    double Seconds() const { return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count(); }
    // Sleeps until `seconds` after the start (returns at once when past).
    void SleepUntil(double seconds) const;

private:
    std::chrono::steady_clock::time_point start_;
};

}  // namespace vexacli
