#include "api/reconnector.h"

#include <cstring>
#include <string>
#include <vector>

#include "api/device_handle.h"
#include "api/lib_context.h"
#include "discovery/device_enum.h"

namespace {

// One attached interface as a look sees it.
struct Listed {
    std::string identifier;
    uint32_t kind;
    LStringRef path;
};

// The attached interfaces, both classes, in enumeration order.
std::vector<Listed> ListInterfaces()
{
    std::vector<Listed> listed;
    CDeviceEnum enumerator;
    while (enumerator.Next()) {
        const LStringRef identifier = enumerator.GetIdentifier();
        listed.push_back({std::string(identifier.Data(), identifier.Length()),
                          enumerator.CurrentClass() == InterfaceClass::Usb ? kDmxIoKindUsb : kDmxIoKindFile,
                          enumerator.DevicePath()});
    }
    return listed;
}

// True when entry is the handle's kind of interface with its identifier: the
// only entries the handle may be opened on. An interface of the other class
// with the same identifier is another device, however alike.
bool IsOfHandle(const Listed& entry, const CDeviceHandle* handle)
{
    return entry.kind == handle->kind && entry.identifier == handle->identifier;
}

// True while the handle's own interface is listed: an entry of its kind with
// its identifier at its path. Other entries with the same identifier (two
// makers' serials alike) do not count against it.
bool IsInPlace(const std::vector<Listed>& listed, const CDeviceHandle* handle)
{
    for (const Listed& entry : listed) {
        if (IsOfHandle(entry, handle) && handle->path == entry.path.Data()) return true;
    }
    return false;
}

// Where the handle opens again: its own path while that is listed, else the
// first listed entry of its kind with its identifier (the interface came back
// at another path); null when none is.
const Listed* FindOwn(const std::vector<Listed>& listed, const CDeviceHandle* handle)
{
    const Listed* first = nullptr;
    for (const Listed& entry : listed) {
        if (!IsOfHandle(entry, handle)) continue;
        if (handle->path == entry.path.Data()) return &entry;
        if (first == nullptr) first = &entry;
    }
    return first;
}

// One look at a watched handle: whether its interface has gone, and if so,
// one attempt to open it again. True when the handle needs no more watching
// (it runs again, or its failures stopped).
bool LookAt(CDeviceHandle* handle, const std::vector<Listed>& listed)
{
    CDmxIoH& holder = handle->holder;
    if (holder.LinkState() == CDmxIoH::kRunning) {
        const bool failing = holder.TakeLost();
        // An engine that has ended its work for good comes back only as a
        // new engine, even at the same path.
        if (!holder.HasEnded() && IsInPlace(listed, handle)) {
            // Still attached where it was: gone only if it keeps failing.
            if (failing) {
                handle->quietLooks = 0;
                if (++handle->failingLooks < CReconnector::kFailingLooks) return false;
            } else {
                handle->failingLooks = 0;
                return ++handle->quietLooks >= CReconnector::kQuietLooks;
            }
        }
        handle->failingLooks = 0;
        handle->quietLooks = 0;
        holder.Disconnect();
    }
    // A close that began meanwhile waits for the look to leave the handle;
    // nothing is opened for a handle on its way out.
    const Listed* found = FindOwn(listed, handle);
    if (found == nullptr || handle->closing.IsSet()) return false;
    CDmxIoOpenArgs args;
    args.kind = found->kind;
    args.path = found->path;
    if (holder.Reopen(args) != OpenResult::Ok) return false;
    handle->path = found->path.Data();
    return true;
}

}  // namespace

CReconnector::CReconnector() = default;

CReconnector::~CReconnector() { Stop(); }

bool CReconnector::IsRunning()
{
    os::LockGuard guard(lock_);
    return running_;
}

void CReconnector::Watch(CDeviceHandle* handle)
{
    if (handle->identifier[0] == '\0') return;
    os::LockGuard guard(lock_);
    // The event is made with the first watch, so a context that never
    // watches makes nothing; without it nothing is watched.
    if (stopping_ || (!wake_.IsValid() && !wake_.Create())) return;
    if (!handle->watched) {
        handle->watched = true;
        handle->nextWatched = first_;
        first_ = handle;
    }
    wake_.Set();
    if (running_) return;
    // A thread that ended has left its loop for good (it cleared running_
    // under this lock as its last step), so this join does not wait on it.
    thread_.Join();
    running_ = thread_.Start(&CReconnector::Main, this, "vexa-reconnect");
}

void CReconnector::Unlink(CDeviceHandle* handle)
{
    if (!handle->watched) return;
    for (CDeviceHandle** at = &first_; *at != nullptr; at = &(*at)->nextWatched) {
        if (*at == handle) {
            *at = handle->nextWatched;
            break;
        }
    }
    handle->watched = false;
    handle->nextWatched = nullptr;
}

void CReconnector::Forget(CDeviceHandle* handle)
{
    os::LockGuard guard(lock_);
    Unlink(handle);
}

void CReconnector::Stop()
{
    {
        os::LockGuard guard(lock_);
        stopping_ = true;
        wake_.Set();
    }
    // Not under lock_: the thread takes it on its way out. A look under way
    // ends after the step it is taking (it looks at stopping_ between steps);
    // with no handle left it has no handle to work on.
    os::Thread* thread = nullptr;
    {
        os::LockGuard guard(lock_);
        thread = &thread_;
    }
    thread->Join();
}

uint32_t CReconnector::Main(void* self)
{
    static_cast<CReconnector*>(self)->Run();
    return 0;
}

void CReconnector::Run()
{
    uint32_t pauseMs = 0;
    for (;;) {
        (void)os::WaitForEventAlone(wake_.Handle(), pauseMs);
        {
            os::LockGuard guard(lock_);
            if (stopping_) {
                running_ = false;
                return;
            }
            wake_.Reset();
        }
        const LookResult result = Look();
        os::LockGuard guard(lock_);
        if (stopping_ || (result == LookResult::Idle && first_ == nullptr && !wake_.IsSet())) {
            running_ = false;
            return;
        }
        pauseMs = kLookMs;
    }
}

CReconnector::LookResult CReconnector::Look()
{
    std::vector<CDeviceHandle*> handles;
    {
        os::LockGuard guard(lock_);
        for (CDeviceHandle* h = first_; h != nullptr; h = h->nextWatched) handles.push_back(h);
    }
    // The walk takes no library lock: opens and closes go on meanwhile.
    const std::vector<Listed> listed = handles.empty() ? std::vector<Listed>() : ListInterfaces();
    for (CDeviceHandle* candidate : handles) {
        if (IsStopping()) break;
        // Counted into the handle like a data call, so it is not freed while
        // the look works on it; a handle whose close has begun is not live
        // any more and is left alone (its close makes it leave the watch).
        const CHandleCall call(candidate);
        CDeviceHandle* handle = call.Handle();
        if (handle == nullptr || !IsWatched(handle)) continue;
        if (!LookAt(handle, listed)) continue;
        os::LockGuard guard(lock_);
        // A failure reported since the look began keeps its handle watched:
        // the worker sets the flag before it takes this lock to watch.
        if (!handle->holder.IsLost()) Unlink(handle);
    }
    os::LockGuard guard(lock_);
    return first_ != nullptr ? LookResult::Watching : LookResult::Idle;
}

bool CReconnector::IsStopping()
{
    os::LockGuard guard(lock_);
    return stopping_;
}

bool CReconnector::IsWatched(const CDeviceHandle* handle)
{
    os::LockGuard guard(lock_);
    return handle->watched;
}
