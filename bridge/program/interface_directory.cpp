#include "program/interface_directory.h"

#include <set>
#include <vector>

namespace bridge {
namespace program {

// The first walk before the loop runs, so that the interfaces attached at
// start are described from the console's first answer on.
void InterfaceDirectory::Start()
{
    Look();
    // Without `always_` the thread is made at the first Info.
    if (always_) thread_ = std::thread([this] { Run(); });
}

void InterfaceDirectory::Stop()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool InterfaceDirectory::Info(const std::string& id, VexaInterfaceInfo* info)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const bool waking = !always_ && !Wanted();
    wantedUntil_ = std::chrono::steady_clock::now() + 2 * interval_;
    if (!thread_.joinable() && !stop_) thread_ = std::thread([this] { Run(); });
    if (waking) wake_.notify_all();
    const auto found = seen_.find(id);
    if (found == seen_.end()) return false;
    *info = found->second;
    return true;
}

bool InterfaceDirectory::Wanted() const { return always_ || std::chrono::steady_clock::now() < wantedUntil_; }

void InterfaceDirectory::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        // Nobody asking: asleep until someone does (or the end).
        wake_.wait(lock, [this] { return stop_ || Wanted(); });
        if (wake_.wait_for(lock, interval_, [this] { return stop_; })) break;
        lock.unlock();
        Look();
        lock.lock();
    }
}

// The walk runs without the lock; what it found replaces what was known of
// each interface (a replugged one may have a new path).
void InterfaceDirectory::Look()
{
    std::vector<VexaInterfaceInfo> listed;
    if (VexaEnum* walk = VexaEnum_New()) {
        VexaInterfaceInfo info{};
        info.size = sizeof info;
        while (VexaEnum_NextInfo(walk, &info) == 1) {
            listed.push_back(info);
            info = VexaInterfaceInfo{};
            info.size = sizeof info;
        }
        VexaEnum_Delete(walk);
    }
    // After the first walk an identifier is handed on once two walks in a
    // row have listed it: an interface caught half-described as it is
    // plugged in (listed for a moment under another identifier) is never
    // taken for one of its own.
    std::vector<std::string> fresh;
    std::set<std::string> now;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const VexaInterfaceInfo& i : listed) {
            now.insert(i.identifier);
            if (reported_.count(i.identifier) == 0 && (!walked_ || lastWalk_.count(i.identifier) != 0)) {
                fresh.push_back(i.identifier);
                reported_.insert(i.identifier);
            }
            seen_[i.identifier] = i;
        }
        lastWalk_ = std::move(now);
        walked_ = true;
    }
    if (found_) {
        for (const std::string& id : fresh) found_(id);
    }
}

}  // namespace program
}  // namespace bridge
