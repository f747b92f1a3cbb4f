#include "program/interface_link.h"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <utility>

namespace bridge {
namespace program {

namespace {

// The writer's longest wait for the library's buffer: a stop is seen within
// it; an interface that stalls costs 20 looks a second.
constexpr Millis kWritableWaitMs = 50;
// The writer's longest sleep with nothing due: a frame, a source loss or a
// stop wakes it earlier; refreshes and blackouts are timed by the slot.
constexpr Millis kIdleWaitMs = 1000;
// The reader's longest wait for a frame: a stop is seen within it.
constexpr Millis kReadWaitMs = 100;
// Console-only input is read this long after the last look at it.
constexpr Millis kInputWatchMs = 5000;

}  // namespace

Millis NowMillis()
{
    using namespace std::chrono;
    return static_cast<Millis>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

InterfaceLink::InterfaceLink(std::string id, std::string name, output::OutputConfig config)
    : id_(std::move(id)), name_(std::move(name)), slot_(config), watch_(PresenceWatch::Shared())
{
}

InterfaceLink::~InterfaceLink() { Stop(); }

void InterfaceLink::Start()
{
    thread_ = std::thread([this] { Run(); });
    // Console-only input gets its reader at the first look (LatestInput).
    if (input_ != nullptr) reader_ = std::thread([this] { RunReader(); });
}

void InterfaceLink::Stop()
{
    // The reader ends first: the handle it reads is closed by the writer.
    {
        std::lock_guard<std::mutex> lock(inputMutex_);
        stopReading_ = true;
    }
    inputWake_.notify_all();
    if (reader_.joinable()) reader_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
}

bool InterfaceLink::Offer(const Frame& frame)
{
    std::unique_lock<std::mutex> lock(mutex_);
    if (busy_.load(std::memory_order_relaxed)) return false;
    const VexaHandle handle = handle_.load();
    if (handle != nullptr && !writing_ && !slot_.Pending()) {
        // Waking the writer thread costs two context switches per frame;
        // the library's buffer is mostly free at the rate universes come.
        writing_ = true;
        lock.unlock();
        const int accepted = Vexa_Write(handle, frame.bytes, frame.size, 0);
        lock.lock();
        writing_ = false;
        if (accepted == 1) {
            slot_.Wrote(frame, NowMillis());
            return true;
        }
        if (onReady_) {
            // The network side keeps its newest merge and offers it again
            // when the writer has seen the buffer come back.
            busy_.store(true, std::memory_order_release);
            ++writesRefused_;
            lock.unlock();
            wake_.notify_all();
            return false;
        }
    }
    const bool wasPending = slot_.Pending();
    slot_.Offer(frame, NowMillis());
    lock.unlock();
    // A frame still pending has woken the writer already, or the writer is
    // writing and takes the slot again when done: only the first frame after
    // a take wakes it.
    if (!wasPending) wake_.notify_all();
    return true;
}

void InterfaceLink::SourcesGone()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        slot_.SourcesGone(NowMillis());
    }
    // The writer sleeps until the slot's next due time, which the loss may
    // have brought forward (blackout).
    wake_.notify_all();
}

bool InterfaceLink::LatestInput(Frame* frame)
{
    std::lock_guard<std::mutex> lock(inputMutex_);
    watchedUntil_ = NowMillis() + kInputWatchMs;
    // The loop's thread alone looks, and Stop comes after the loop: no race
    // on reader_.
    if (keepInput_ && !reader_.joinable()) reader_ = std::thread([this] { RunReader(); });
    const VexaHandle handle = handle_.load();
    if (!reading_ && handle != nullptr) {
        // One read at a time on a handle: the reader is at rest, so this
        // look (no wait) is the only one.
        Frame now;
        const int n = Vexa_Read(handle, now.bytes, kFrameBytes, 0);
        if (n > 0) {
            now.size = static_cast<uint16_t>(n);
            latestInput_ = now;
        }
        inputWake_.notify_all();
    }
    if (latestInput_.size == 0) return false;
    *frame = latestInput_;
    return true;
}

bool InterfaceLink::RestUntilWatched()
{
    std::unique_lock<std::mutex> lock(inputMutex_);
    reading_ = false;
    // Input that goes to the network is read all the time.
    inputWake_.wait(lock, [this] { return stopReading_ || input_ != nullptr || NowMillis() < watchedUntil_; });
    reading_ = !stopReading_;
    return reading_;
}

LinkStatus InterfaceLink::Status()
{
    LinkStatus status;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        status.slot = slot_.Counters();
        status.writesRefused = writesRefused_;
    }
    // The handle is closed only by this object's thread after Stop, which
    // the caller of Status never overlaps.
    const VexaHandle handle = handle_.load();
    status.library.size = sizeof status.library;
    status.open = handle != nullptr && Vexa_GetStatus(handle, &status.library) == 1;
    return status;
}

void InterfaceLink::RunReader()
{
    Frame frame;
    while (RestUntilWatched()) {
        const VexaHandle handle = handle_.load();
        Millis now = NowMillis();
        if (handle == nullptr) {
            if (input_ != nullptr) input_->OnIdle(now);
            std::this_thread::sleep_for(std::chrono::milliseconds(kReadWaitMs));
            continue;
        }
        Millis wait = input_ != nullptr ? input_->UntilDue(now) : kReadWaitMs;
        wait = wait < 1 ? 1 : wait > kReadWaitMs ? kReadWaitMs : wait;
        const int n = Vexa_Read(handle, frame.bytes, kFrameBytes, static_cast<uint32_t>(wait));
        now = NowMillis();
        if (n > 0 && keepInput_) {
            std::lock_guard<std::mutex> lock(inputMutex_);
            std::memcpy(latestInput_.bytes, frame.bytes, static_cast<size_t>(n));
            latestInput_.size = static_cast<uint16_t>(n);
        }
        if (input_ == nullptr) continue;
        if (n > 0) {
            input_->OnFrame(frame.bytes, static_cast<size_t>(n), now);
        } else {
            input_->OnIdle(now);
        }
    }
    if (input_ != nullptr) input_->Terminate();
}

bool InterfaceLink::OpenOnce(bool* loggedWaiting)
{
    const VexaHandle handle = Vexa_OpenIDA(id_.c_str());
    if (handle == nullptr) {
        if (!*loggedWaiting) {
            std::fprintf(stderr, "vexa bridge: %s: interface %s is not attached; waiting for it\n", name_.c_str(),
                         id_.c_str());
        }
        *loggedWaiting = true;
        return false;
    }
    handle_.store(handle);
    std::fprintf(stderr, "vexa bridge: %s: interface %s open\n", name_.c_str(), id_.c_str());
    return true;
}

void InterfaceLink::WaitListed(std::unique_lock<std::mutex>& lock)
{
    listed_ = false;
    // Not with the link's lock held: the watch takes it, its own held, to
    // wake the link.
    lock.unlock();
    const uint64_t ticket = watch_->Add(id_, [this] {
        std::lock_guard<std::mutex> guard(mutex_);
        listed_ = true;
        wake_.notify_all();
    });
    lock.lock();
    wake_.wait(lock, [this] { return stop_ || listed_; });
    lock.unlock();
    watch_->Remove(ticket);
    lock.lock();
}

bool InterfaceLink::WaitWritable(std::unique_lock<std::mutex>& lock)
{
    const VexaHandle handle = handle_.load();
    lock.unlock();
    const bool free = Vexa_WaitWritable(handle, kWritableWaitMs) == 1;
    lock.lock();
    return free;
}

void InterfaceLink::Run()
{
    bool loggedWaiting = false;
    Frame frame;
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (handle_.load() == nullptr) {
            lock.unlock();
            const bool open = OpenOnce(&loggedWaiting);
            lock.lock();
            if (!open) WaitListed(lock);
            continue;
        }
        if (writing_) {
            // A direct write from Offer is under way: one write at a time.
            wake_.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        if (busy_.load(std::memory_order_relaxed)) {
            if (!WaitWritable(lock)) continue;
            busy_.store(false, std::memory_order_release);
            // Not with the lock held: the handler's offer takes it.
            lock.unlock();
            onReady_();
            lock.lock();
            continue;
        }
        const Millis now = NowMillis();
        if (!slot_.Take(&frame, now)) {
            // Until the slot's next refresh or blackout (a writer woken 50
            // times a second for nothing costs a core's percent per ten
            // interfaces).
            const Millis due = slot_.NextDue();
            const Millis wait = due == 0 ? kIdleWaitMs : due > now ? due - now : 1;
            wake_.wait_for(lock, std::chrono::milliseconds(wait < kIdleWaitMs ? wait : kIdleWaitMs));
            continue;
        }
        writing_ = true;
        lock.unlock();
        // A look, never a wait: a write that waits hands over, once the
        // buffer is back, the frame it was given, though newer ones may have
        // come meanwhile.
        const int accepted = Vexa_Write(handle_.load(), frame.bytes, frame.size, 0);
        lock.lock();
        writing_ = false;
        if (accepted == 1) continue;
        // The frame goes back to the slot, where a newer offer replaces it,
        // and the writer takes the slot again once the buffer is back.
        slot_.Refused();
        ++writesRefused_;
        WaitWritable(lock);
    }
    lock.unlock();
    const VexaHandle handle = handle_.exchange(nullptr);
    if (handle != nullptr) Vexa_Close(handle);
}

}  // namespace program
}  // namespace bridge
