// What the console shows of each attached interface beyond its link: its
// class, USB ids, serial and device path (VexaEnum_NextInfo). A walk over
// the system's interfaces costs tens of milliseconds of CPU on some
// machines, so it runs on a thread of its own, never on the I/O thread: once
// at start, before the loop runs, then every `interval`: always when it is
// to find interfaces plugged in later (`vexa console` with no interfaces
// named: identifiers seen for the first time are handed to `found`, on that
// thread), else only while someone asks for descriptions (within two
// intervals of the last Info), so that a console nobody looks at wakes
// nothing.
#pragma once
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "vexa.h"

namespace bridge {
namespace program {

class InterfaceDirectory {
public:
    using Found = std::function<void(const std::string& id)>;

    InterfaceDirectory(std::chrono::milliseconds interval, bool always, Found found)
        : interval_(interval), always_(always), found_(std::move(found))
    {
    }
    ~InterfaceDirectory() { Stop(); }
    InterfaceDirectory(const InterfaceDirectory&) = delete;
    InterfaceDirectory& operator=(const InterfaceDirectory&) = delete;

    // Walks once on the caller's thread, then starts the thread.
    void Start();
    void Stop();
    // The latest description of `id`; false when no walk has listed it.
    bool Info(const std::string& id, VexaInterfaceInfo* info);

private:
    void Run();
    void Look();

    bool Wanted() const;

    const std::chrono::milliseconds interval_;
    const bool always_;
    Found found_;
    // Until when a walk is wanted without `always_` (an Info asked).
    std::chrono::steady_clock::time_point wantedUntil_{};
    std::mutex mutex_;
    std::condition_variable wake_;
    bool stop_ = false;
    std::map<std::string, VexaInterfaceInfo> seen_;
    std::set<std::string> lastWalk_;  // the identifiers the last walk listed
    std::set<std::string> reported_;  // those handed to `found`
    bool walked_ = false;
    std::thread thread_;
};

}  // namespace program
}  // namespace bridge
