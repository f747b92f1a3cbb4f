/*
 * Sleeps to a point counted from the start, so lateness in one tick does not add up.
 */
#include "pacing.h"

#include <thread>

namespace vexacli {

void Stopwatch::SleepUntil(double seconds) const
{
    std::this_thread::sleep_until(start_ + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                                               std::chrono::duration<double>(seconds)));
}

}  // namespace vexacli
