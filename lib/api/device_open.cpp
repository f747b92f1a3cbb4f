#include "api/device_open.h"

#include "api/lib_context.h"

CDeviceHandle* DeviceOpen(const CDmxIoOpenArgs& args)
{
    if (!CLibContext::Acquire()) return nullptr;
    CDeviceHandle* handle = CDeviceHandle::Create(CLibContext::Current());
    if (handle == nullptr) {
        CLibContext::Release();
        return nullptr;
    }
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
    delete handle;
    CLibContext::Release();
}
