#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/os_wait.h"

namespace os {

static_assert(sizeof(MSG) <= sizeof(ThreadMessage::raw), "message record too small");
static_assert(sizeof(HANDLE) <= sizeof(WaitHandle), "handles are stored in 8-byte values");
// Where a handle is as wide as its stored value (64-bit Windows), the stored
// array is the system's array; elsewhere each wait narrows it into one of its own.
constexpr bool kHandlesAsStored = sizeof(HANDLE) == sizeof(WaitHandle);

namespace {
// Wake mask of the worker's wait: all input.
constexpr DWORD kWorkerWakeMask = 0x1CFF;
}  // namespace

void CreateThreadMessageQueue()
{
    MSG msg;
    PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
}

// The system drops a thread's queue when the thread ends.
void DestroyThreadMessageQueue() {}

bool PostThreadMsg(uint32_t threadId, uint32_t message, uintptr_t wParam, intptr_t lParam)
{
    return PostThreadMessageW(threadId, message, wParam, lParam) != 0;
}

bool PeekThreadMsg(ThreadMessage* out)
{
    MSG msg;
    if (!PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) return false;
    out->window = msg.hwnd;
    out->message = msg.message;
    out->wParam = msg.wParam;
    out->lParam = msg.lParam;
    std::memcpy(out->raw, &msg, sizeof msg);
    return true;
}

void DispatchThreadMsg(const ThreadMessage& message)
{
    MSG msg;
    std::memcpy(&msg, message.raw, sizeof msg);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
}

// One system wait takes at most 64 objects (MAXIMUM_WAIT_OBJECTS). Up to 63
// handles the worker waits on them and its queue directly, as one
// MsgWaitForMultipleObjects. Beyond that the first kOwnHandles stay with the
// worker, together with one "some group is ready" event, and the rest go in
// groups of up to 63 to helper threads: each waits on its group plus a shared
// stop event and, when a handle of its group is signalled, sets the ready
// event. After its own wait the worker sets the stop event, waits until every
// helper is back from its wait, and then collects what is signalled by
// polling the whole set. Helper threads were chosen over registered waits
// (RegisterWaitForSingleObject): the set changes on every pass, and a
// registered wait would need a registration and a blocking unregistration per
// armed handle and per pass, with callbacks on pool threads racing the
// worker; a helper only needs its group written before and two event hand-offs
// per pass, and behaves the same under Wine. Helpers are started when a wait
// first needs them and kept until the set is destroyed.
namespace {
constexpr DWORD kSystemMax = MAXIMUM_WAIT_OBJECTS;  // 64
constexpr uint32_t kDirectMax = kSystemMax - 1;     // the queue takes no slot, but keep one spare
constexpr uint32_t kOwnHandles = kSystemMax - 2;    // beside the ready event
constexpr uint32_t kGroupHandles = kSystemMax - 1;  // beside the stop event
}  // namespace

// Far beyond any set the worker builds; keeps the growth from overflowing.
constexpr uint32_t kMostHandles = 1u << 24;

struct WorkWait::State {
    struct Helper {
        State* owner = nullptr;
        HANDLE thread = nullptr;
        HANDLE go = nullptr;    // auto-reset: a group is written, wait on it
        HANDLE done = nullptr;  // auto-reset: back from the wait
        HANDLE objects[kSystemMax] = {};
        DWORD count = 0;
        std::atomic<bool> quit{false};
    };

    HANDLE stop = nullptr;      // manual-reset: ends every helper's wait
    HANDLE anyReady = nullptr;  // manual-reset: a helper saw a handle signalled
    Helper** helpers = nullptr;
    uint32_t helperCount = 0;
    uint32_t* ready = nullptr;
    HANDLE* narrow = nullptr;  // the handles of a wait, where they are narrower than stored
    uint32_t capacity = 0;     // of ready and narrow, in entries
    uint32_t readyCount = 0;
    bool message = false;

    // The kept form: handles by slot, a dropped slot holding an event that
    // is never signalled, and the copy the next Block waits on, taken when
    // the set has changed.
    WaitHandle* kept = nullptr;
    uint32_t keptCount = 0;
    uint32_t keptCapacity = 0;
    WaitHandle* blocked = nullptr;
    uint32_t blockedCount = 0;
    uint32_t blockedCapacity = 0;
    bool keptChanged = false;
    HANDLE never = nullptr;
    uint32_t blockResult = kWaitTimeout;

    static DWORD WINAPI HelperMain(void* arg)
    {
        auto* h = static_cast<Helper*>(arg);
        for (;;) {
            WaitForSingleObject(h->go, INFINITE);
            if (h->quit.load()) return 0;
            const DWORD r = WaitForMultipleObjects(h->count, h->objects, FALSE, INFINITE);
            // A failed wait wakes the worker too: its collection then fails
            // the same way and says so.
            if (r != WAIT_OBJECT_0) SetEvent(h->owner->anyReady);
            SetEvent(h->done);
        }
    }

    bool Reserve(uint32_t n)
    {
        if (n <= capacity && ready != nullptr) return true;
        if (n > kMostHandles) return false;
        uint32_t grown = capacity < 16 ? 16 : capacity;
        while (grown < n) grown *= 2;
        auto* newReady = static_cast<uint32_t*>(std::realloc(ready, grown * sizeof(uint32_t)));
        if (newReady == nullptr) return false;
        ready = newReady;
        if (!kHandlesAsStored) {
            auto* newNarrow = static_cast<HANDLE*>(std::realloc(narrow, grown * sizeof(HANDLE)));
            if (newNarrow == nullptr) return false;
            narrow = newNarrow;
        }
        capacity = grown;
        return true;
    }

    bool EnsureHelpers(uint32_t n)
    {
        if (n <= helperCount) return true;
        if (stop == nullptr) stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (anyReady == nullptr) anyReady = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (stop == nullptr || anyReady == nullptr) return false;
        auto* grown = static_cast<Helper**>(std::realloc(helpers, n * sizeof(Helper*)));
        if (grown == nullptr) return false;
        helpers = grown;
        while (helperCount < n) {
            auto* h = new (std::nothrow) Helper();
            if (h == nullptr) return false;
            h->owner = this;
            h->go = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            h->done = CreateEventW(nullptr, FALSE, FALSE, nullptr);
            if (h->go != nullptr && h->done != nullptr) {
                h->thread =
                    CreateThread(nullptr, 64 * 1024, &HelperMain, h, STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
            }
            if (h->thread == nullptr) {
                if (h->go != nullptr) CloseHandle(h->go);
                if (h->done != nullptr) CloseHandle(h->done);
                delete h;
                return false;
            }
            helpers[helperCount++] = h;
        }
        return true;
    }

    ~State()
    {
        for (uint32_t i = 0; i < helperCount; ++i) {
            Helper* h = helpers[i];
            h->quit.store(true);
            SetEvent(h->go);
            WaitForSingleObject(h->thread, INFINITE);
            CloseHandle(h->thread);
            CloseHandle(h->go);
            CloseHandle(h->done);
            delete h;
        }
        std::free(helpers);
        std::free(kept);
        std::free(blocked);
        if (never != nullptr) CloseHandle(never);
        std::free(ready);
        std::free(narrow);
        if (stop != nullptr) CloseHandle(stop);
        if (anyReady != nullptr) CloseHandle(anyReady);
    }

    // Adds the index of every signalled handle of handles[from..count) to
    // ready, in ascending order, without waiting. False if the system refused.
    bool Collect(const HANDLE* handles, uint32_t from, uint32_t count)
    {
        while (from < count) {
            const uint32_t chunk = count - from < kSystemMax ? count - from : kSystemMax;
            const DWORD r = WaitForMultipleObjects(chunk, handles + from, FALSE, 0);
            if (r == WAIT_TIMEOUT) {
                from += chunk;
                continue;
            }
            if (r >= WAIT_OBJECT_0 + chunk) return false;
            const uint32_t index = from + (r - WAIT_OBJECT_0);
            ready[readyCount++] = index;
            from = index + 1;
        }
        return true;
    }

    uint32_t WaitDirect(const HANDLE* handles, uint32_t count, uint32_t timeoutMs)
    {
        const DWORD r = MsgWaitForMultipleObjects(count, handles, FALSE, timeoutMs, kWorkerWakeMask);
        if (r == WAIT_FAILED) return kWaitFailed;
        if (r == WAIT_TIMEOUT) return kWaitTimeout;
        if (r == WAIT_OBJECT_0 + count) {
            // Only a message was new; handles signalled as well show on the
            // next wait, as they are still signalled.
            message = true;
            return kWaitReady;
        }
        if (r >= WAIT_OBJECT_0 + count) return kWaitFailed;
        const uint32_t first = r - WAIT_OBJECT_0;
        ready[readyCount++] = first;
        if (!Collect(handles, first + 1, count)) return kWaitFailed;
        return kWaitReady;
    }

    uint32_t WaitGrouped(const HANDLE* handles, uint32_t count, uint32_t timeoutMs)
    {
        // A wait that only looks needs no helpers: the collection below
        // looks at every handle anyway.
        const DWORD r = timeoutMs == 0 ? MsgWaitForMultipleObjects(kOwnHandles, handles, FALSE, 0, kWorkerWakeMask)
                                       : WaitWithHelpers(handles, count, timeoutMs);
        const DWORD messageAt = WAIT_OBJECT_0 + (timeoutMs == 0 ? kOwnHandles : kOwnHandles + 1);
        if (r == WAIT_FAILED) return kWaitFailed;
        if (r == messageAt) {
            message = true;
        } else if (r != WAIT_TIMEOUT && r > messageAt) {
            return kWaitFailed;
        }
        // Also after a time-out: a helper may have seen its handle just then.
        if (!Collect(handles, 0, count)) return kWaitFailed;
        return readyCount == 0 && !message ? kWaitTimeout : kWaitReady;
    }

    // The worker's own part and the ready event, with the rest handed to the
    // helpers; returns once every helper is back from its wait.
    DWORD WaitWithHelpers(const HANDLE* handles, uint32_t count, uint32_t timeoutMs)
    {
        const uint32_t groups = (count - kOwnHandles + kGroupHandles - 1) / kGroupHandles;
        if (!EnsureHelpers(groups)) return WAIT_FAILED;
        ResetEvent(stop);
        ResetEvent(anyReady);
        for (uint32_t g = 0; g < groups; ++g) {
            Helper* h = helpers[g];
            const uint32_t first = kOwnHandles + g * kGroupHandles;
            const uint32_t n = count - first < kGroupHandles ? count - first : kGroupHandles;
            h->objects[0] = stop;
            std::memcpy(h->objects + 1, handles + first, n * sizeof(HANDLE));
            h->count = n + 1;
            SetEvent(h->go);
        }
        HANDLE own[kOwnHandles + 1];
        std::memcpy(own, handles, kOwnHandles * sizeof(HANDLE));
        own[kOwnHandles] = anyReady;
        const DWORD r = MsgWaitForMultipleObjects(kOwnHandles + 1, own, FALSE, timeoutMs, kWorkerWakeMask);
        SetEvent(stop);
        for (uint32_t g = 0; g < groups; ++g) WaitForSingleObject(helpers[g]->done, INFINITE);
        return r;
    }
};

WorkWait::WorkWait() : state_(new (std::nothrow) State()) {}

WorkWait::~WorkWait() { delete state_; }

const uint32_t* WorkWait::Ready() const { return state_->ready; }
uint32_t WorkWait::ReadyCount() const { return state_->readyCount; }
bool WorkWait::MessageWaiting() const { return state_->message; }

// Windows waits on the handles themselves: nothing to register ahead.
bool WorkWait::Prepare(const WaitHandle*, uint32_t) { return state_ != nullptr; }

uint32_t WorkWait::Wait(const WaitHandle* handles, uint32_t count, uint32_t timeoutMs)
{
    if (state_ == nullptr) return kWaitFailed;
    State& s = *state_;
    s.readyCount = 0;
    s.message = false;
    if (!s.Reserve(count + 1)) return kWaitFailed;
    const HANDLE* h = reinterpret_cast<const HANDLE*>(handles);
    if (!kHandlesAsStored) {
        for (uint32_t i = 0; i < count; ++i) s.narrow[i] = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handles[i]));
        h = s.narrow;
    }
    const uint32_t result =
        count <= kDirectMax ? s.WaitDirect(h, count, timeoutMs) : s.WaitGrouped(h, count, timeoutMs);
    if (result != kWaitReady) s.readyCount = 0;
    return result;
}

namespace {
// Grows an array of handles to at least n entries.
bool GrowHandles(WaitHandle** array, uint32_t* capacity, uint32_t n)
{
    if (n <= *capacity && *array != nullptr) return true;
    if (n > kMostHandles) return false;
    uint32_t grown = *capacity < 16 ? 16 : *capacity;
    while (grown < n) grown *= 2;
    auto* bigger = static_cast<WaitHandle*>(std::realloc(*array, grown * sizeof(WaitHandle)));
    if (bigger == nullptr) return false;
    *array = bigger;
    *capacity = grown;
    return true;
}
}  // namespace

// The system waits on the handles themselves, so keeping one costs nothing
// but its place in the array; each wait hands the array to the system.
bool WorkWait::Keep(uint32_t slot, WaitHandle handle)
{
    if (state_ == nullptr) return false;
    State& s = *state_;
    if (s.never == nullptr) s.never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (s.never == nullptr || !GrowHandles(&s.kept, &s.keptCapacity, slot + 1)) return false;
    const auto never = static_cast<WaitHandle>(reinterpret_cast<uintptr_t>(s.never));
    while (s.keptCount <= slot) s.kept[s.keptCount++] = never;
    s.kept[slot] = handle;
    s.keptChanged = true;
    // Kept even when not valid: every wait on the set then fails until it is dropped.
    return WaitForSingleObject(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), 0) != WAIT_FAILED;
}

void WorkWait::Drop(uint32_t slot)
{
    if (state_ == nullptr || slot >= state_->keptCount) return;
    State& s = *state_;
    const auto never = static_cast<WaitHandle>(reinterpret_cast<uintptr_t>(s.never));
    s.kept[slot] = never;
    while (s.keptCount > 0 && s.kept[s.keptCount - 1] == never) --s.keptCount;
    s.keptChanged = true;
}

bool WorkWait::PrepareKept()
{
    if (state_ == nullptr) return false;
    State& s = *state_;
    if (s.keptChanged) {
        if (!GrowHandles(&s.blocked, &s.blockedCapacity, s.keptCount + 1)) return false;
        if (s.keptCount > 0) std::memcpy(s.blocked, s.kept, s.keptCount * sizeof(WaitHandle));
        s.blockedCount = s.keptCount;
        s.keptChanged = false;
    }
    return s.Reserve(s.blockedCount + 1);
}

bool WorkWait::Block(uint32_t timeoutMs)
{
    if (state_ == nullptr) return false;
    State& s = *state_;
    s.blockResult = Wait(s.blocked, s.blockedCount, timeoutMs);
    return s.blockResult != kWaitFailed;
}

uint32_t WorkWait::CollectKept() { return state_->blockResult; }

WaitHandle WorkWait::KeptHandle(uint32_t slot) const
{
    if (state_ == nullptr || slot >= state_->blockedCount) return 0;
    return state_->blocked[slot];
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
