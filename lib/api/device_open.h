// Opening and closing a device handle for an interface that has been found:
// the step of the open calls that follows enumeration and identifier matching,
// and the close call.
#pragma once

#include "api/device_handle.h"
#include "engines/dmx_requests.h"

// Open and close calls may come from any threads at once: each holds the
// library's open lock (CLibContext::OpenLock) from its first step to its last.
//
// Acquires the library context, creates a handle, opens its engine for
// args (kind: kDmxIoKindUsb, else the file class; the device path) and hands
// it the input buffer. Null when the context cannot be acquired, memory is
// short or the engine cannot be opened; the context is then released again, so
// with no other handle open no worker thread is left running. The engine's
// error code does not leave this call. identifier (UTF-8) is the interface's:
// the handle reports it and, when its interface goes, waits for an interface
// with that identifier to open again; null or empty leaves the handle without
// reconnection.
CDeviceHandle* DeviceOpen(const CDmxIoOpenArgs& args, const char* identifier = nullptr);

// Destroys the handle and releases the context; the last handle's close stops
// and joins the worker before it returns. Data calls inside the handle are
// ended (they give 0) and waited out before anything of it is freed. A null
// handle, or one that is not live (closed already), is ignored. Must not run in
// code the worker runs, nor inside a data call on the handle.
void DeviceClose(CDeviceHandle* handle);
