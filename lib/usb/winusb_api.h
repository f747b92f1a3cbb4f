// The transport's binding of the system's USB access and the two handles of
// the opened device: both set while a device is open, both 0 otherwise.
#pragma once
#include "os/os_usb.h"

class CWinUsbApi {
public:
    // Loads the USB access; failing to is no error here: the transport then
    // reports every device as not present.
    CWinUsbApi() : binding(os::LoadUsb()) {}
    ~CWinUsbApi() { os::ReleaseUsb(&binding); }
    CWinUsbApi(const CWinUsbApi&) = delete;
    CWinUsbApi& operator=(const CWinUsbApi&) = delete;

    bool IsLoaded() const { return binding.ops != nullptr; }
    const os::UsbOps* Ops() const { return binding.ops; }

    os::UsbBinding binding;
    os::UsbHandle file = 0;
    os::UsbHandle interfaceHandle = 0;
};
