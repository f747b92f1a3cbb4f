// The emulated system the umockdev suites run in: a umockdev testbed (sysfs,
// udev database and /dev as the process sees them under umockdev-wrapper)
// holding emulated interfaces of both classes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <umockdev.h>

#include "usbfs_interface.h"

namespace umock {

inline constexpr const char* kUsbClass = "{C7C60C86-7F33-443B-9908-2E0CC526C6F5}";
inline constexpr const char* kFileClass = "{B2C19FE0-85E0-11D5-923E-9BCB7AFA785C}";

// A USB device of the first class: /sys/devices/vexa-usb/<sysname>, node
// /dev/bus/usb/001/<devnum>.
struct EmulatedUsb {
    std::string sysname;
    uint32_t devnum;
    std::string serial;    // the USB serial attribute; empty: none
    bool withNode = true;  // false: udev names a node that does not exist
    std::string interfaceClass = kUsbClass;
};

// A device of the second class: /sys/devices/virtual/vexa/<sysname>, node /dev/<sysname>.
struct EmulatedFile {
    std::string sysname;
    std::string vexaSerial;  // the VEXA_SERIAL property; empty: none
    std::string interfaceClass = kFileClass;
};

std::string UsbDevnode(uint32_t devnum);

class Testbed {
public:
    Testbed();
    ~Testbed();
    Testbed(const Testbed&) = delete;
    Testbed& operator=(const Testbed&) = delete;

    // Adds the device; with a node, the node is served by a new simulated
    // interface, which the testbed keeps (returned for the test to drive).
    UsbfsInterface* AddUsb(const EmulatedUsb& usb);
    void AddFile(const EmulatedFile& file);
    // Removes a USB device added before, as an unplug does: it leaves sysfs
    // and the udev database (its simulated interface stays with the testbed,
    // for the test to unplug and look at).
    void RemoveUsb(const std::string& sysname);
    // The path of a testbed file as the test process sees it without the
    // preload's redirection (e.g. to create a FIFO at a device node).
    std::string RealPath(const std::string& path) const;

    UMockdevTestbed* Get() const { return testbed_; }

private:
    UMockdevTestbed* testbed_;
    std::vector<std::unique_ptr<UsbfsInterface>> interfaces_;
};

}  // namespace umock
