#include "api/device_open.h"

#include "api/lib_context.h"

CDeviceHandle* DeviceOpen(const CDmxIoOpenArgs& args, const char* identifier)
{
    // One open or close at a time, from the count to the engine's first input.
    os::LockGuard guard(CLibContext::OpenLock());
    if (!CLibContext::Acquire()) return nullptr;
    CDeviceHandle* handle = CDeviceHandle::Create(CLibContext::Current());
    if (handle == nullptr) {
        CLibContext::Release();
        return nullptr;
    }
    handle->SetIdentity(identifier, args);
    if (handle->holder.Open(args) != OpenResult::Ok) {
        delete handle;
        CLibContext::Release();
        return nullptr;
    }
    handle->RequeueInput();
    return handle;
}

void DeviceClose(CDeviceHandle* handle)
{
    if (handle == nullptr) return;
    os::LockGuard guard(CLibContext::OpenLock());
    // A handle that is not live was closed already: closing it again is the
    // caller's error, and only its address is looked at.
    if (!CDeviceHandle::IsLive(handle)) return;
    // Waits out the calls inside the handle, then closes its engine.
    delete handle;
    CLibContext::Release();
}
