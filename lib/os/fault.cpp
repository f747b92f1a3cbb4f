/*
 * Keeps counts of failures to inject: a Fail call sets how many, and each successful Take call
 * uses up one.
 */
#include <atomic>

#include "os/os_file.h"
#include "os/os_thread.h"

namespace os {
namespace fault {
namespace {
std::atomic<int> threadStartFailures{0};
std::atomic<int> eventCreateFailures{0};
std::atomic<int> fileWriteFailures{0};
std::atomic<bool> fileWriteFailuresWhenCollected{false};

bool Take(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        // A failed exchange reloads n, so two threads racing for a count of 1 get one true and one
        // false, and the count stays at 0.
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}
}  // namespace

// Replaces what is left of an earlier count; 0 ends the failures.
void FailThreadStarts(int count) { threadStartFailures.store(count); }
void FailEventCreates(int count) { eventCreateFailures.store(count); }
bool TakeThreadStartFailure() { return Take(threadStartFailures); }
bool TakeEventCreateFailure() { return Take(eventCreateFailures); }

void FailFileWrites(int count, bool whenCollected)
{
    fileWriteFailuresWhenCollected.store(whenCollected);
    fileWriteFailures.store(count);
}

bool TakeFileWriteFailure(bool* whenCollected)
{
    *whenCollected = fileWriteFailuresWhenCollected.load();
    return Take(fileWriteFailures);
}

}  // namespace fault
}  // namespace os
