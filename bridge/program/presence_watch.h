// One look for all absent interfaces: a thread that, once a second and only
// while some interface link waits for its interface, lists the attached
// interfaces once (VexaEnum_New, VexaEnum_NextA) and wakes the waiting links
// whose identifier is listed, which then open it. A try to open costs a walk
// over the system's interfaces as a listing does: with one look per second
// thirty absent interfaces cost one walk, not thirty. With no link waiting
// the thread sleeps without waking.
#pragma once
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace bridge {
namespace program {

class PresenceWatch {
public:
    // The watch the links share; made by the first link that asks, its
    // thread ended when the last one lets go.
    static std::shared_ptr<PresenceWatch> Shared();

    PresenceWatch();
    ~PresenceWatch();
    PresenceWatch(const PresenceWatch&) = delete;
    PresenceWatch& operator=(const PresenceWatch&) = delete;

    // `listed` runs on the watch's thread when a look finds `id` (at most
    // once: the wait ends with it). Returns the wait's ticket for Remove.
    uint64_t Add(const std::string& id, std::function<void()> listed);
    // Ends a wait; once it returns `listed` is not running and never runs.
    void Remove(uint64_t ticket);

private:
    struct Wait {
        std::string id;
        std::function<void()> listed;
    };

    void Run();
    void Look(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<uint64_t, Wait> waits_;
    uint64_t nextTicket_ = 1;
    bool stop_ = false;
    std::thread thread_;
};

}  // namespace program
}  // namespace bridge
