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

// The first listed interface with the handle's identifier, as the open calls
// would take it; null when none is.
const Listed* FindListed(const std::vector<Listed>& listed, const CDeviceHandle* handle)
{
    for (const Listed& entry : listed) {
        if (entry.identifier == handle->identifier) return &entry;
    }
    return nullptr;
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
    // Not under lock_: the thread takes it on its way out. Whoever calls Stop
    // holds the open lock or has no handle left, so no look is under way that
    // would have to end first, and none starts.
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
        pauseMs = result == LookResult::Busy ? kBusyRetryMs : kLookMs;
    }
}

CReconnector::LookResult CReconnector::Look()
{
    os::RecursiveLock& openLock = CLibContext::OpenLock();
    if (!openLock.TryEnter()) return LookResult::Busy;
    std::vector<CDeviceHandle*> handles;
    {
        os::LockGuard guard(lock_);
        for (CDeviceHandle* h = first_; h != nullptr; h = h->nextWatched) handles.push_back(h);
    }
    // The open lock keeps every handle of the list alive until it is left:
    // a handle is destroyed, and forgotten, only with that lock held.
    std::vector<Listed> listed;
    bool haveList = false;
    std::vector<CDeviceHandle*> done;
    for (CDeviceHandle* handle : handles) {
        CDmxIoH& holder = handle->holder;
        if (!haveList) {
            listed = ListInterfaces();
            haveList = true;
        }
        const Listed* found = FindListed(listed, handle);
        if (holder.LinkState() == CDmxIoH::kRunning) {
            const bool failing = holder.TakeLost();
            const bool samePlace =
                found != nullptr && found->kind == handle->kind && handle->path == found->path.Data();
            if (samePlace) {
                // Still attached where it was: gone only if it keeps failing.
                if (failing) {
                    handle->quietLooks = 0;
                    if (++handle->failingLooks < kFailingLooks) continue;
                } else {
                    handle->failingLooks = 0;
                    if (++handle->quietLooks >= kQuietLooks) done.push_back(handle);
                    continue;
                }
            }
            handle->failingLooks = 0;
            handle->quietLooks = 0;
            holder.Disconnect();
        }
        if (found == nullptr) continue;
        CDmxIoOpenArgs args;
        args.kind = found->kind;
        args.path = found->path;
        if (holder.Reopen(args) != OpenResult::Ok) continue;
        handle->kind = found->kind;
        handle->path = found->path.Data();
        done.push_back(handle);
    }
    bool watching = false;
    {
        os::LockGuard guard(lock_);
        // A failure reported since the look began keeps its handle watched:
        // the worker sets the flag before it takes this lock to watch.
        for (CDeviceHandle* handle : done) {
            if (!handle->holder.IsLost()) Unlink(handle);
        }
        watching = first_ != nullptr;
    }
    openLock.Leave();
    return watching ? LookResult::Watching : LookResult::Idle;
}
