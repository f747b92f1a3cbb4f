#include "program/presence_watch.h"

#include <chrono>
#include <set>
#include <utility>

#include "vexa.h"

namespace bridge {
namespace program {

namespace {

constexpr auto kLookInterval = std::chrono::milliseconds(1000);

std::set<std::string> ListAttached()
{
    std::set<std::string> ids;
    VexaEnum* walk = VexaEnum_New();
    char id[VEXA_ID_MAX_BYTES];
    while (walk != nullptr && VexaEnum_NextA(walk, id) == 1) ids.insert(id);
    VexaEnum_Delete(walk);
    return ids;
}

// The listing is UTF-8 while the open takes the system's 8-bit character
// set: only an ASCII identifier reads the same in both.
bool Ascii(const std::string& id)
{
    for (const char c : id) {
        if (static_cast<unsigned char>(c) >= 0x80) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<PresenceWatch> PresenceWatch::Shared()
{
    static std::mutex mutex;
    static std::weak_ptr<PresenceWatch> shared;
    std::lock_guard<std::mutex> lock(mutex);
    std::shared_ptr<PresenceWatch> watch = shared.lock();
    if (watch == nullptr) {
        watch = std::make_shared<PresenceWatch>();
        shared = watch;
    }
    return watch;
}

PresenceWatch::PresenceWatch()
{
    thread_ = std::thread([this] { Run(); });
}

PresenceWatch::~PresenceWatch()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t PresenceWatch::Add(const std::string& id, std::function<void()> listed)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uint64_t ticket = nextTicket_++;
    waits_[ticket] = Wait{id, std::move(listed)};
    // The first wait starts the looks; later ones join them.
    if (waits_.size() == 1) wake_.notify_all();
    return ticket;
}

void PresenceWatch::Remove(uint64_t ticket)
{
    // Look calls `listed` with the lock held, so none is running once the
    // lock is taken here.
    std::lock_guard<std::mutex> lock(mutex_);
    waits_.erase(ticket);
}

void PresenceWatch::Run()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        wake_.wait(lock, [this] { return stop_ || !waits_.empty(); });
        // A second after the wait began or after the last look: an interface
        // that a link has just failed to open is not looked for at once.
        if (wake_.wait_for(lock, kLookInterval, [this] { return stop_; })) break;
        if (!waits_.empty()) Look(lock);
    }
}

void PresenceWatch::Look(std::unique_lock<std::mutex>& lock)
{
    // The walk runs unlocked: adding or ending a wait never waits for it.
    lock.unlock();
    const std::set<std::string> attached = ListAttached();
    lock.lock();
    for (auto it = waits_.begin(); it != waits_.end();) {
        const Wait& w = it->second;
        if (Ascii(w.id) && attached.count(w.id) == 0) {
            ++it;
            continue;
        }
        w.listed();
        it = waits_.erase(it);
    }
}

}  // namespace program
}  // namespace bridge
