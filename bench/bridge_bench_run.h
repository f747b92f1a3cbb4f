// The bridge's program (RunBridge, as `vexa bridge` runs it) on a thread of
// this process for the load benchmarks, against a rig's simulated
// interfaces: started, waited for until every interface is open, and ended
// as on SIGTERM; and the quantiles of a run's samples.
#pragma once
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "bridge_bench_rig.h"
#include "program/bridge_run.h"

namespace bench {

struct Quantiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t samples = 0;
};

Quantiles QuantilesOf(std::vector<double> samples);

class BridgeThread {
public:
    // Runs `config` (kept by the caller until Stop) on a thread named
    // kBridgeThread, the bridge's I/O thread.
    explicit BridgeThread(const bridge::program::BridgeConfig& config);
    ~BridgeThread();
    BridgeThread(const BridgeThread&) = delete;
    BridgeThread& operator=(const BridgeThread&) = delete;

    // Waits (two minutes at most) until the rig's interfaces are all open;
    // false when they are not, or the bridge ended first.
    bool WaitOpen(const Rig& rig);
    long IoTid() const { return ioTid_.load(); }
    // Ends the bridge as SIGTERM does (its signal set takes it) and returns
    // its exit status.
    int Stop();
    // The status at the end, after Stop.
    const bridge::program::BridgeStatus& Last() const { return last_; }

private:
    bridge::program::BridgeStatus last_;
    std::atomic<int> exitStatus_{-1};
    std::atomic<long> ioTid_{0};
    std::thread thread_;
};

}  // namespace bench
