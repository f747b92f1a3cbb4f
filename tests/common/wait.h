// Waiting in tests: a bounded wait for a condition that another thread makes
// true, and a pause that gives a worker time to act on something it should
// not act on.
#pragma once
#include <chrono>
#include <thread>

// Polls `done` every pollMs until it holds or `limitMs` have passed; true if
// it held.
template <typename Done>
bool WaitUntil(Done&& done, int limitMs = 5000, int pollMs = 1)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    while (!done()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(pollMs));
    }
    return true;
}

// Gives the worker time to act on something it should not act on.
inline void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(50)); }
