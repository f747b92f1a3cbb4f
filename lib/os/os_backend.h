// What each system's backend gives the portable part of lib/os: its own
// interface source, its own USB binding and its own file operations. The
// portable part decides whether a source or table a test installed stands in
// their place (os_seams.h).
#pragma once
#include "os/os_discovery.h"
#include "os/os_file.h"
#include "os/os_usb.h"

namespace os {

// The system's interface snapshots (SetupAPI and the registry; libudev).
const InterfaceSource* SystemInterfaceSource();
// Binds the system's USB access (winusb.dll from the system directory;
// libusb). ops is null when it is not available.
UsbBinding LoadSystemUsb();
// The system's file operations (overlapped handles; non-blocking descriptors).
const FileOps* SystemFileOps();

}  // namespace os
