// A dispatcher without a worker: its clock is set by the test, so the timer
// service can be driven through any instant, including the 32-bit wrap.
#pragma once
#include "framework/lasyncsignal.h"
#include "framework/ldispatcher.h"

class FakeDispatcher : public LDispatcher {
public:
    void Wake() override { ++wakes; }
    void RequestEventDispatch() override { ++eventRequests; }
    void AddSignal(LAsyncSignal* signal) override { SignalQueue().Append(signal); }
    void RemoveSignalTakingLock(LAsyncSignal* signal) override { RemoveSignal(signal); }
    void RemoveSignal(LAsyncSignal* signal) override
    {
        if (signal != nullptr) SignalQueue().Remove(signal);
    }
    void Enter() override { ++depth; }
    void Leave() override { --depth; }
    uint32_t Now() override { return now; }
    uint32_t ThreadId() override { return 1; }

    uint32_t now = 0;
    int wakes = 0;
    int eventRequests = 0;
    int depth = 0;
};
