// What each system's backend gives the portable part of lib/os: its own
// interface source and its own USB binding. The portable part decides whether
// a source or table a test installed stands in their place.
#pragma once
#include "os/os_discovery.h"
#include "os/os_usb.h"

namespace os {

// The system's interface snapshots (SetupAPI and the registry; libudev).
const InterfaceSource* SystemInterfaceSource();
// Binds the system's USB access (winusb.dll from the system directory;
// libusb). ops is null when it is not available.
UsbBinding LoadSystemUsb();

}  // namespace os
