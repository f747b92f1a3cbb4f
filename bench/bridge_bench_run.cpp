/*
 * Runs the bridge on a thread of its own, with exitStatus_ at -1 until RunBridge returns, and
 * picks quantiles from sorted samples.
 */
#include "bridge_bench_run.h"

#include <pthread.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>

namespace bench {

Quantiles QuantilesOf(std::vector<double> v)
{
    Quantiles q;
    q.samples = v.size();
    if (v.empty()) return q;
    std::sort(v.begin(), v.end());
    auto at = [&](double f) {
        // The index is the fraction of the count, rounded down: of 4 samples p50 takes index 2 and
        // p99 index 3.
        return v[std::min(v.size() - 1, static_cast<size_t>(f * static_cast<double>(v.size())))];
    };
    q.p50 = at(0.50), q.p99 = at(0.99), q.max = v.back();
    return q;
}

BridgeThread::BridgeThread(const bridge::program::BridgeConfig& config)
{
    thread_ = std::thread([this, &config] {
        pthread_setname_np(pthread_self(), kBridgeThread);
        ioTid_ = static_cast<long>(syscall(SYS_gettid));
        exitStatus_ = bridge::program::RunBridge(config, &last_);
    });
}

BridgeThread::~BridgeThread() { Stop(); }

bool BridgeThread::WaitOpen(const Rig& rig)
{
    const auto openBy = Clock::now() + std::chrono::seconds(120);
    while ((!rig.AllOpen() || ioTid_ == 0) && exitStatus_ < 0 && Clock::now() < openBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return rig.AllOpen() && exitStatus_ < 0;
}

int BridgeThread::Stop()
{
    // The destructor calls this again after an explicit Stop; with the thread already joined it
    // just gets the stored status.
    if (!thread_.joinable()) return exitStatus_;
    if (exitStatus_ < 0) kill(getpid(), SIGTERM);
    thread_.join();
    return exitStatus_;
}

}  // namespace bench
