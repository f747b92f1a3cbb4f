#include <errno.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <deque>
#include <mutex>
#include <unordered_map>

#include "os/os_seams.h"
#include "os/os_sync.h"
#include "os/os_thread.h"
#include "os/os_wait.h"
#include "os/posix/posix_handle.h"

namespace os {

namespace {

// A thread's message queue: messages under a mutex, and a manual-reset event
// that is signalled while the queue holds any, so the wait can include it.
struct MessageQueue {
    std::mutex mutex;
    std::deque<ThreadMessage> messages;
    Event ready;
};

// Queues by thread id, so that another thread can post to one.
std::mutex registryMutex;
std::unordered_map<uint32_t, MessageQueue*>& Registry()
{
    static auto* registry = new std::unordered_map<uint32_t, MessageQueue*>();
    return *registry;
}

void Unregister(MessageQueue* queue)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto it = Registry().find(CurrentThreadId());
    if (it != Registry().end() && it->second == queue) Registry().erase(it);
}

// The calling thread's queue; dropped with the thread like a system queue, so
// that posts to an ended thread fail.
struct QueueOwner {
    MessageQueue* queue = nullptr;
    ~QueueOwner()
    {
        if (queue == nullptr) return;
        Unregister(queue);
        delete queue;
    }
};
thread_local QueueOwner current;

}  // namespace

void CreateThreadMessageQueue()
{
    if (current.queue != nullptr) return;
    auto* queue = new MessageQueue();
    // Without its event nobody could wait for the queue: leave the thread
    // without one, so that posts to it fail instead of going unseen.
    if (!queue->ready.Create()) {
        delete queue;
        return;
    }
    current.queue = queue;
    std::lock_guard<std::mutex> guard(registryMutex);
    Registry()[CurrentThreadId()] = queue;
}

void DestroyThreadMessageQueue()
{
    if (current.queue == nullptr) return;
    Unregister(current.queue);
    delete current.queue;
    current.queue = nullptr;
}

bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    std::lock_guard<std::mutex> guard(registryMutex);
    auto it = Registry().find(threadId);
    if (it == Registry().end()) return false;
    MessageQueue& queue = *it->second;
    ThreadMessage msg{};
    msg.message = message;
    msg.wParam = wParam;
    msg.lParam = lParam;
    std::lock_guard<std::mutex> queueGuard(queue.mutex);
    queue.messages.push_back(msg);
    queue.ready.Set();
    return true;
}

bool PeekThreadMsg(ThreadMessage* out)
{
    MessageQueue* queue = current.queue;
    if (queue == nullptr) return false;
    std::lock_guard<std::mutex> guard(queue->mutex);
    if (queue->messages.empty()) {
        queue->ready.Reset();
        return false;
    }
    *out = queue->messages.front();
    queue->messages.pop_front();
    if (queue->messages.empty()) queue->ready.Reset();
    return true;
}

// Linux has no window messages: there is nobody else to hand one to.
void DispatchThreadMsg(const ThreadMessage&) {}

// The wait set is an epoll set that keeps its descriptors between waits, so
// that a wait costs the same with five hundred handles as with five: poll()
// would hand the kernel every descriptor again on each wait, which costs
// tens of microseconds per wait at a few hundred handles (and the worker
// waits once per completion when completions come one at a time).
//
// Each descriptor is registered one-shot: once reported it stays quiet until
// a later wait wants it again and enables it (one epoll_ctl). One that is no
// longer wanted is left registered: it is reported at most once more, and
// that report is ignored. A descriptor number can stand for another file
// after a close; every close of a waitable descriptor goes through
// CloseDescriptor, and when the count of closes has moved the bookkeeping is
// dropped and each wanted descriptor registered anew (ADD, or MOD when the
// kernel still holds it). A descriptor that epoll refuses (a regular file) is
// always ready, as poll() reports it.
namespace {

// Far beyond any set the worker builds; keeps the growth from overflowing.
constexpr uint32_t kMostHandles = 1u << 24;
// Reports taken per epoll_wait; more stay ready for the next wait.
constexpr int kReportsPerWait = 64;

// What the set knows of one descriptor number.
struct Registration {
    uint32_t events;        // registered with the kernel (0: not registered)
    bool enabled;           // registered and not reported since
    bool alwaysReady;       // epoll refuses it
    uint64_t wantedWait;    // the wait that last wanted it
    uint32_t wanted;        // the union of the events wanted by that wait
    uint64_t reportedWait;  // the wait that last reported it
    uint32_t reported;      // the events it reported then
    bool steady;            // always ready, and in the kept set's steady list
};

// Grows an array of T to at least n entries, zeroing the new ones.
template <typename T>
bool Grow(T** array, uint32_t* capacity, uint32_t n)
{
    if (n <= *capacity && *array != nullptr) return true;
    if (n > kMostHandles) return false;
    uint32_t grown = *capacity < 16 ? 16 : *capacity;
    while (grown < n) grown *= 2;
    auto* bigger = static_cast<T*>(std::realloc(*array, grown * sizeof(T)));
    if (bigger == nullptr) return false;
    std::memset(static_cast<void*>(bigger + *capacity), 0, (grown - *capacity) * sizeof(T));
    *array = bigger;
    *capacity = grown;
    return true;
}

// The set registered by Prepare for the Wait that follows with the same array.
struct Prepared {
    const WaitHandle* handles = nullptr;
    uint32_t count = 0;
    bool ok = false;
};

// The kept form's own records: each slot's handle, the slots on each
// descriptor (a chain through the slots, usually of one), the descriptors
// reported by the last Block that slots still want, and those epoll refuses.
// Slot and chain links are stored plus one, so that 0 is "none".
struct KeptSet {
    struct Slot {
        WaitHandle handle;
        WaitHandle seen;  // its handle when the last CollectKept found it ready
        uint32_t next;    // the next slot on the same descriptor, plus one
        bool linked;      // in its descriptor's chain
        bool refused;     // the system refused its descriptor
    };
    Slot* slots = nullptr;
    uint32_t slotCapacity = 0;
    uint32_t* first = nullptr;  // by descriptor: its first slot, plus one
    uint32_t firstCapacity = 0;
    int* rearm = nullptr;  // reported descriptors to register again
    uint32_t rearmCount = 0;
    uint32_t rearmCapacity = 0;
    int* steady = nullptr;  // descriptors epoll refuses: always ready
    uint32_t steadyCount = 0;
    uint32_t steadyCapacity = 0;
    uint32_t refused = 0;  // slots whose descriptor was refused
    epoll_event reports[kReportsPerWait];
    int reportCount = 0;
    bool zeroTimeout = false;  // set by PrepareKept for the Block after it
    // A slot kept since PrepareKept: its descriptor joined the set while the
    // wait may already have been returning, so its report may have missed
    // that wait's batch.
    bool keptSincePrepare = false;
    // Reports were lost when a collection failed half-way: their
    // descriptors are off in epoll (one-shot) without being listed to be
    // registered again, so the next PrepareKept registers every one.
    bool registerAll = false;
    uint64_t closesAtPrepare = 0;

    ~KeptSet()
    {
        std::free(slots);
        std::free(first);
        std::free(rearm);
        std::free(steady);
    }
};

template <typename T>
bool Push(T** array, uint32_t* count, uint32_t* capacity, T value)
{
    if (!Grow(array, capacity, *count + 1)) return false;
    (*array)[(*count)++] = value;
    return true;
}

}  // namespace

struct WorkWait::State {
    int epoll = -1;
    Prepared prepared;
    bool anyAlwaysReady = false;  // of the set registered last
    Registration* fds = nullptr;  // by descriptor number
    uint32_t fdCapacity = 0;
    uint32_t* ready = nullptr;
    uint32_t readyCapacity = 0;
    uint32_t readyCount = 0;
    bool message = false;
    uint64_t wait = 0;  // this wait's number
    uint64_t closes = 0;

    // Starts a wait: registers every descriptor of handles[0..count) and of
    // the thread's message queue; false when one is not valid or the set
    // cannot grow.
    bool Register(const WaitHandle* handles, uint32_t count);
    int QueueFd() const { return current.queue != nullptr ? posix::FdOf(current.queue->ready.Handle()) : -1; }

    // Marks fd as wanted by this wait for events; false when the table
    // cannot grow.
    bool Want(int fd, uint32_t events)
    {
        if (!Holds(fd)) return false;
        Registration& r = fds[fd];
        if (r.wantedWait != wait) {
            r.wantedWait = wait;
            r.wanted = 0;
        }
        r.wanted |= events;
        return true;
    }

    // Has the kernel watch fd for what this wait wants of it (fd was wanted,
    // so the table holds it); false when the descriptor is not valid or the
    // kernel has no room.
    bool Enable(int fd)
    {
        anyAlwaysReady = anyAlwaysReady || fds[fd].alwaysReady;
        if (!EnableFor(fd, fds[fd].wanted)) return false;
        anyAlwaysReady = anyAlwaysReady || fds[fd].alwaysReady;
        return true;
    }

    // Registers fd (in the table) one-shot for `wanted`, unless it is so
    // registered and not reported since.
    bool EnableFor(int fd, uint32_t wanted)
    {
        Registration& r = fds[fd];
        if (r.alwaysReady || (r.enabled && r.events == wanted)) return true;
        epoll_event ev{};
        ev.events = wanted | EPOLLONESHOT;
        ev.data.fd = fd;
        int done = epoll_ctl(epoll, r.events == 0 ? EPOLL_CTL_ADD : EPOLL_CTL_MOD, fd, &ev);
        // The bookkeeping was behind the kernel: a descriptor it still holds,
        // or one it dropped at a close.
        if (done != 0 && errno == EEXIST) done = epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &ev);
        if (done != 0 && errno == ENOENT) done = epoll_ctl(epoll, EPOLL_CTL_ADD, fd, &ev);
        if (done != 0 && errno == EPERM) {
            r.alwaysReady = true;
            return true;
        }
        if (done != 0) return false;
        r.events = wanted;
        r.enabled = true;
        return true;
    }

    // Grows the table to hold fd, for numbers below the descriptor limit
    // only (a number the process cannot have open is no descriptor).
    bool Holds(int fd)
    {
        if (static_cast<uint32_t>(fd) >= fdCapacity) {
            rlimit limit{};
            if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || static_cast<rlim_t>(fd) >= limit.rlim_cur) return false;
        }
        return Grow(&fds, &fdCapacity, static_cast<uint32_t>(fd) + 1);
    }

    KeptSet kept;

    // After a close anywhere: nothing registered is known to be what it
    // was. True when the table was dropped.
    bool Forget()
    {
        const uint64_t now = posix::ClosedDescriptors();
        if (now == closes) return false;
        closes = now;
        DropTable();
        return true;
    }
    // Nothing registered is known: each descriptor is added again.
    void DropTable()
    {
        if (fds != nullptr) std::memset(static_cast<void*>(fds), 0, fdCapacity * sizeof(Registration));
    }

    // Ready by this wait's reports for a handle of fd wanting events.
    bool IsReady(int fd, uint32_t events) const
    {
        // A descriptor outside the table was never registered by this wait.
        if (fds == nullptr || static_cast<uint32_t>(fd) >= fdCapacity) return false;
        const Registration& r = fds[fd];
        if (r.alwaysReady) return true;
        return r.reportedWait == wait && (r.reported & (events | EPOLLERR | EPOLLHUP)) != 0;
    }
};

WorkWait::WorkWait() : state_(new (std::nothrow) State())
{
    if (state_ != nullptr) state_->epoll = epoll_create1(EPOLL_CLOEXEC);
}

WorkWait::~WorkWait()
{
    if (state_ == nullptr) return;
    if (state_->epoll >= 0) close(state_->epoll);
    std::free(state_->fds);
    std::free(state_->ready);
    delete state_;
}

const uint32_t* WorkWait::Ready() const { return state_->ready; }
uint32_t WorkWait::ReadyCount() const { return state_->readyCount; }
bool WorkWait::MessageWaiting() const { return state_->message; }

namespace {

// epoll_wait with a millisecond time-out that restarts after signals, as
// PollRestarting.
int EpollRestarting(int epoll, epoll_event* reports, uint32_t timeoutMs)
{
    const bool forever = timeoutMs > 0x7FFFFFFFu;
    const uint32_t start = NowMs();
    for (;;) {
        int wait = -1;
        if (!forever) {
            const uint32_t spent = NowMs() - start;
            wait = spent >= timeoutMs ? 0 : static_cast<int>(timeoutMs - spent);
        }
        const int n = epoll_wait(epoll, reports, kReportsPerWait, wait);
        if (n >= 0 || errno != EINTR) return n;
    }
}

}  // namespace

bool WorkWait::Prepare(const WaitHandle* handles, uint32_t count)
{
    if (state_ == nullptr || state_->epoll < 0) return false;
    State& s = *state_;
    s.prepared = {handles, count, s.Register(handles, count)};
    return s.prepared.ok;
}

bool WorkWait::State::Register(const WaitHandle* handles, uint32_t count)
{
    if ((handles == nullptr && count != 0) || !Grow(&ready, &readyCapacity, count + 1)) return false;
    Forget();
    ++wait;
    anyAlwaysReady = false;
    const int queueFd = QueueFd();
    // The union of what the handles want of each descriptor first, then one
    // registration per descriptor. A handle without a descriptor is never
    // ready, as poll() ignores a negative one.
    for (uint32_t i = 0; i < count; ++i) {
        const int fd = posix::FdOf(handles[i]);
        if (fd >= 0 && !Want(fd, static_cast<uint16_t>(posix::EventsOf(handles[i])))) return false;
    }
    if (queueFd >= 0 && !Want(queueFd, EPOLLIN)) return false;
    for (uint32_t i = 0; i <= count; ++i) {
        const int fd = i < count ? posix::FdOf(handles[i]) : queueFd;
        if (fd < 0) continue;
        if (!Enable(fd)) return false;
    }
    return true;
}

uint32_t WorkWait::Wait(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    if (state_ == nullptr || state_->epoll < 0) return kWaitFailed;
    State& s = *state_;
    s.readyCount = 0;
    s.message = false;
    const Prepared prepared = s.prepared;
    s.prepared = {};
    if (prepared.handles != handles || prepared.count != count || handles == nullptr) {
        if (!s.Register(handles, count)) return kWaitFailed;
    } else if (!prepared.ok) {
        return kWaitFailed;
    }
    const int queueFd = s.QueueFd();
    const bool anyAlwaysReady = s.anyAlwaysReady;

    const uint32_t start = NowMs();
    for (;;) {
        epoll_event reports[kReportsPerWait];
        const uint32_t spent = NowMs() - start;
        uint32_t left = timeoutMs > 0x7FFFFFFFu ? timeoutMs : (spent >= timeoutMs ? 0 : timeoutMs - spent);
        if (anyAlwaysReady) left = 0;
        int n = EpollRestarting(s.epoll, reports, left);
        if (n < 0) return kWaitFailed;
        const bool reported = n > 0;
        // Every report there is, not only one batch: each ready handle is
        // served in this pass.
        while (n > 0) {
            for (int k = 0; k < n; ++k) {
                // Only descriptors of the table are ever registered.
                const int fd = reports[k].data.fd;
                if (s.fds == nullptr || fd < 0 || static_cast<uint32_t>(fd) >= s.fdCapacity) continue;
                Registration& r = s.fds[fd];
                r.enabled = false;  // one-shot: quiet until enabled again
                r.reportedWait = s.wait;
                r.reported = reports[k].events;
            }
            n = n < kReportsPerWait ? 0 : EpollRestarting(s.epoll, reports, 0);
            if (n < 0) return kWaitFailed;
        }
        // In wait-set order, each handle whose descriptor reported what it
        // waits for.
        for (uint32_t i = 0; i < count; ++i) {
            const int fd = posix::FdOf(handles[i]);
            if (fd >= 0 && s.IsReady(fd, static_cast<uint16_t>(posix::EventsOf(handles[i]))))
                s.ready[s.readyCount++] = i;
        }
        s.message = queueFd >= 0 && s.IsReady(queueFd, EPOLLIN);
        if (s.readyCount > 0 || s.message) return kWaitReady;
        if (!reported) return kWaitTimeout;
        // Only reports of descriptors no longer wanted: they are quiet now.
        if (left == 0) return kWaitTimeout;
    }
}

// The kept form. A slot's descriptor is registered when the slot is kept
// and again only after it was reported (one-shot) while a slot still wants
// it, so a wait costs one epoll_wait and the work of its reports, whatever
// the set holds. A dropped slot leaves its descriptor registered: it is
// reported at most once more, and that report names no slot. When a close
// anywhere has moved the count, the registrations are dropped and every kept
// descriptor registered anew (a walk of the slots, only then).
namespace {

uint32_t KeptEvents(const KeptSet& k, int fd)
{
    uint32_t events = 0;
    for (uint32_t s = k.first[fd]; s != 0; s = k.slots[s - 1].next) {
        events |= static_cast<uint16_t>(posix::EventsOf(k.slots[s - 1].handle));
    }
    return events;
}

void Refuse(KeptSet& k, uint32_t slot)
{
    if (k.slots[slot].refused) return;
    k.slots[slot].refused = true;
    ++k.refused;
}

// Every slot on fd refused: each is tried again on every pass until the
// system takes the descriptor.
void RefuseAll(KeptSet& k, int fd)
{
    for (uint32_t on = k.first[fd]; on != 0; on = k.slots[on - 1].next) Refuse(k, on - 1);
}

void Unlink(KeptSet& k, uint32_t slot, int fd)
{
    uint32_t* link = &k.first[fd];
    while (*link != 0 && *link != slot + 1) link = &k.slots[*link - 1].next;
    if (*link == slot + 1) *link = k.slots[slot].next;
    k.slots[slot].next = 0;
    k.slots[slot].linked = false;
}

}  // namespace

bool WorkWait::Keep(uint32_t slot, WaitHandle handle)
{
    if (state_ == nullptr || state_->epoll < 0) return false;
    State& s = *state_;
    KeptSet& k = s.kept;
    if (slot >= kMostHandles || !Grow(&k.slots, &k.slotCapacity, slot + 1)) return false;
    Drop(slot);
    k.slots[slot].handle = handle;
    const int fd = posix::FdOf(handle);
    // A handle without a descriptor is never ready, as poll() ignores one.
    if (fd < 0) return true;
    bool ok = s.Holds(fd) && Grow(&k.first, &k.firstCapacity, static_cast<uint32_t>(fd) + 1);
    if (ok) {
        k.slots[slot].next = k.first[fd];
        k.slots[slot].linked = true;
        k.first[fd] = slot + 1;
        k.keptSincePrepare = true;
        if (s.Forget()) RegisterKept();
        ok = !k.slots[slot].refused && s.EnableFor(fd, KeptEvents(k, fd)) && Steady(fd);
    }
    if (!ok) Refuse(k, slot);
    return ok;
}

void WorkWait::Drop(uint32_t slot)
{
    if (state_ == nullptr || slot >= state_->kept.slotCapacity) return;
    KeptSet& k = state_->kept;
    KeptSet::Slot& entry = k.slots[slot];
    if (entry.refused) --k.refused;
    if (entry.linked) Unlink(k, slot, posix::FdOf(entry.handle));
    entry = {};
}

bool WorkWait::RegisterKept()
{
    // Registrations are dropped (a close moved the count): every kept
    // descriptor again, and the steady list from what epoll says now.
    State& s = *state_;
    KeptSet& k = s.kept;
    k.steadyCount = 0;
    k.rearmCount = 0;
    bool ok = true;
    for (uint32_t slot = 0; slot < k.slotCapacity; ++slot) {
        if (!k.slots[slot].linked) continue;
        const int fd = posix::FdOf(k.slots[slot].handle);
        if (k.first[fd] != slot + 1) continue;  // each descriptor once, at its chain's head
        if (!s.EnableFor(fd, KeptEvents(k, fd)) || !Steady(fd)) {
            RefuseAll(k, fd);
            ok = false;
        }
    }
    return ok;
}

bool WorkWait::Steady(int fd)
{
    State& s = *state_;
    KeptSet& k = s.kept;
    Registration& r = s.fds[fd];
    if (!r.alwaysReady || r.steady) return true;
    if (!Push(&k.steady, &k.steadyCount, &k.steadyCapacity, fd)) return false;
    r.steady = true;
    return true;
}

bool WorkWait::PrepareKept()
{
    if (state_ == nullptr || state_->epoll < 0) return false;
    State& s = *state_;
    KeptSet& k = s.kept;
    if (!Grow(&s.ready, &s.readyCapacity, k.slotCapacity + 1)) return false;
    bool ok = true;
    const bool dropped = s.Forget();
    if (dropped || k.registerAll) {
        if (!dropped) s.DropTable();
        k.registerAll = false;
        ok = RegisterKept();
    } else {
        // What the last Block reported and slots still want.
        for (uint32_t i = 0; i < k.rearmCount; ++i) {
            const int fd = k.rearm[i];
            if (k.first[fd] == 0 || s.EnableFor(fd, KeptEvents(k, fd))) continue;
            RefuseAll(k, fd);
            ok = false;
        }
    }
    k.rearmCount = 0;
    const int queueFd = s.QueueFd();
    if (queueFd >= 0 && (!s.Holds(queueFd) || !s.EnableFor(queueFd, EPOLLIN))) ok = false;
    if (k.refused > 0) {
        // Refused before: perhaps valid now (only while a bad handle is kept).
        for (uint32_t slot = 0; slot < k.slotCapacity; ++slot) {
            if (k.slots[slot].refused) Keep(slot, k.slots[slot].handle);
        }
        ok = ok && k.refused == 0;
    }
    k.zeroTimeout = k.steadyCount > 0;
    k.closesAtPrepare = s.closes;
    k.keptSincePrepare = false;
    return ok;
}

bool WorkWait::Block(uint32_t timeoutMs)
{
    if (state_ == nullptr) return false;
    KeptSet& k = state_->kept;
    k.reportCount = EpollRestarting(state_->epoll, k.reports, k.zeroTimeout ? 0 : timeoutMs);
    return k.reportCount >= 0;
}

uint32_t WorkWait::CollectKept()
{
    State& s = *state_;
    KeptSet& k = s.kept;
    s.readyCount = 0;
    s.message = false;
    // Each kept slot is listed at most once; slots kept since PrepareKept
    // may have grown the set.
    if (fault::TakeWaitCollectionFailure() || !Grow(&s.ready, &s.readyCapacity, k.slotCapacity + 1)) {
        k.registerAll = true;
        return kWaitFailed;
    }
    // A close since the set was readied: a reported number may stand for
    // another file now. Such reports make nothing ready; their descriptors
    // are registered again by the next PrepareKept, and what is ready then
    // is reported again.
    const bool stale = posix::ClosedDescriptors() != k.closesAtPrepare;
    const int queueFd = s.QueueFd();
    int n = k.reportCount;
    while (n > 0) {
        for (int i = 0; i < n; ++i) {
            const int fd = k.reports[i].data.fd;
            if (s.fds == nullptr || fd < 0 || static_cast<uint32_t>(fd) >= s.fdCapacity) continue;
            s.fds[fd].enabled = false;  // one-shot: quiet until registered again
            if (fd == queueFd) {
                s.message = true;  // the queue's descriptor lives as long as the thread
                continue;
            }
            if (static_cast<uint32_t>(fd) >= k.firstCapacity || k.first[fd] == 0) continue;
            if (!Push(&k.rearm, &k.rearmCount, &k.rearmCapacity, fd)) {
                k.registerAll = true;
                return kWaitFailed;
            }
            if (stale) continue;
            const uint32_t reported = k.reports[i].events | EPOLLERR | EPOLLHUP;
            for (uint32_t slot = k.first[fd]; slot != 0; slot = k.slots[slot - 1].next) {
                if ((static_cast<uint16_t>(posix::EventsOf(k.slots[slot - 1].handle)) & reported) != 0) {
                    k.slots[slot - 1].seen = k.slots[slot - 1].handle;
                    s.ready[s.readyCount++] = slot - 1;
                }
            }
        }
        // A full batch may have left reports behind, and slots kept while
        // the wait returned may be ready without being in its batch: one
        // more look, without waiting, so that signals armed together and
        // ready together fire in one pass.
        const bool again = n == kReportsPerWait || k.keptSincePrepare;
        k.keptSincePrepare = false;
        n = again ? EpollRestarting(s.epoll, k.reports, 0) : 0;
        if (n < 0) return kWaitFailed;
    }
    k.reportCount = 0;
    // Descriptors epoll refuses are always ready, as poll() reports them
    // (each is in both tables from when it was listed).
    for (uint32_t i = 0; i < k.steadyCount && s.fds != nullptr && k.first != nullptr;) {
        const int fd = k.steady[i];
        if (k.first[fd] == 0) {
            s.fds[fd].steady = false;
            k.steady[i] = k.steady[--k.steadyCount];
            continue;
        }
        for (uint32_t slot = k.first[fd]; slot != 0; slot = k.slots[slot - 1].next) {
            k.slots[slot - 1].seen = k.slots[slot - 1].handle;
            s.ready[s.readyCount++] = slot - 1;
        }
        ++i;
    }
    return s.readyCount > 0 || s.message ? kWaitReady : kWaitTimeout;
}

WaitHandle WorkWait::KeptHandle(uint32_t slot) const
{
    if (state_ == nullptr || slot >= state_->kept.slotCapacity) return 0;
    // Not the slot's handle now: a handler earlier in the pass may have kept
    // the slot anew on a handle this wait never looked at.
    return state_->kept.slots[slot].seen;
}

uint32_t WaitForWork(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    WorkWait wait;
    const uint32_t result = wait.Wait(handles, count, timeoutMs);
    if (result != kWaitReady) return result;
    if (wait.ReadyCount() > 0) return wait.Ready()[0];
    return wait.MessageWaiting() ? count : kWaitTimeout;
}

}  // namespace os
