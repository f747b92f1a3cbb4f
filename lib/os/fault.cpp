#include <atomic>

#include "os/os_thread.h"

namespace os {
namespace fault {
namespace {
std::atomic<int> threadStartFailures{0};
std::atomic<int> eventCreateFailures{0};

bool Take(std::atomic<int>& counter)
{
    int n = counter.load();
    while (n > 0) {
        if (counter.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}
}  // namespace

void FailThreadStarts(int count) { threadStartFailures.store(count); }
void FailEventCreates(int count) { eventCreateFailures.store(count); }
bool TakeThreadStartFailure() { return Take(threadStartFailures); }
bool TakeEventCreateFailure() { return Take(eventCreateFailures); }

}  // namespace fault
}  // namespace os
