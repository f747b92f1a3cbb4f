// The seams through which tests put stand-ins in the system's place: a
// made-up interface list, a simulated USB device, a file-class device of
// their own, and failures of thread starts and event creations. The library
// never installs or arms any of them; with none installed every call goes to
// the system's own code.
#pragma once
#include "os/os_discovery.h"
#include "os/os_file.h"
#include "os/os_usb.h"

namespace os {

// Every later CurrentInterfaceSource returns this source (null: the system's
// again).
void InstallInterfaceSource(const InterfaceSource* source);

// Every later LoadUsb returns this table (null: the system's again).
void InstallUsbOps(const UsbOps* ops);

// Every later file call goes to this table (null: the system's again). A
// device is opened, used and closed through one table: install before the
// device is opened and remove after it was closed.
void InstallFileOps(const FileOps* ops);

// Make the next N thread starts or event creations fail, so that the failure
// paths can be exercised.
namespace fault {
void FailThreadStarts(int count);
void FailEventCreates(int count);
// Backend side: true (once per armed failure) when this start or creation is
// to fail.
bool TakeThreadStartFailure();
bool TakeEventCreateFailure();
// Make the bookkeeping of the next N collections of a kept wait fail, as
// when memory runs out while the wait's reports are taken (Linux).
void FailWaitCollections(int count);
bool TakeWaitCollectionFailure();
// Calls hook (null: none) each time the backend has just given a descriptor
// back to the system (Linux; Windows has none), so a test can take the freed
// number at once, as another thread may.
void OnDescriptorClosed(void (*hook)());
// Backend side: runs the hook, if any.
void DescriptorClosed();
}  // namespace fault

}  // namespace os
