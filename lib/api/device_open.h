// Opening and closing a device handle for an interface that has been found:
// the step of the open calls that follows enumeration and identifier matching,
// and the close call.
#pragma once

#include "api/device_handle.h"
#include "engines/dmx_requests.h"

// Acquires the library context, creates a handle, opens its engine for
// args (kind: kDmxIoKindUsb, else the file class; the device path) and hands
// it the input buffer. Null when the context cannot be acquired, memory is
// short or the engine cannot be opened; the context is then released again, so
// with no other handle open no worker thread is left running. The engine's
// error code does not leave this call.
CDeviceHandle* DeviceOpen(const CDmxIoOpenArgs& args);

// Destroys the handle and releases the context; the last handle's close stops
// and joins the worker before it returns. A null handle is ignored. Must not
// overlap any other call on the handle, nor run in code the worker runs.
void DeviceClose(CDeviceHandle* handle);
