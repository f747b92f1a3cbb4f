// Discovery of present interfaces: per device-interface class, a snapshot of
// the interfaces present when it is taken, fetched one member at a time in the
// system's order. The enumerator walks the snapshots only through a table of
// operations, so that its walk order and identifier rules are the same on every
// system and a test can put a made-up list of interfaces in the system's place.
#pragma once
#include <cstdint>

namespace os {

// A device-interface class GUID, laid out as the system lays one out.
struct InterfaceClassGuid {
    uint32_t data1;
    uint16_t data2;
    uint16_t data3;
    uint8_t data4[8];
};

// The two classes, in walk order: interfaces of the first are driven as USB
// devices, those of the second through reads and writes on their device path.
constexpr uint32_t kInterfaceClassCount = 2;
inline constexpr InterfaceClassGuid kInterfaceClasses[kInterfaceClassCount] = {
    // {C7C60C86-7F33-443B-9908-2E0CC526C6F5}
    {0xC7C60C86, 0x7F33, 0x443B, {0x99, 0x08, 0x2E, 0x0C, 0xC5, 0x26, 0xC6, 0xF5}},
    // {B2C19FE0-85E0-11D5-923E-9BCB7AFA785C}
    {0xB2C19FE0, 0x85E0, 0x11D5, {0x92, 0x3E, 0x9B, 0xCB, 0x7A, 0xFA, 0x78, 0x5C}},
};

// What the system tells about one interface. Texts are UTF-16 code units
// without a terminator, exactly as the system stored them (they may hold a 0
// unit; readers end the text there). The pointers stay valid until the next
// fetch on the same snapshot or its release.
struct InterfaceEntry {
    const char16_t* devicePath = nullptr;
    uint32_t devicePathLength = 0;
    // The device instance ID; length 0 when it could not be read.
    const char16_t* instanceId = nullptr;
    uint32_t instanceIdLength = 0;
    // The interface's DeviceSerialNumber value, its data taken as UTF-16
    // whatever its registry type (on Linux: the VEXA_SERIAL property, else the
    // USB serial number); null when there is no such value or it could not be
    // read.
    const char16_t* serial = nullptr;
    uint32_t serialLength = 0;
    // Where the interface is attached, when that stays the same while the
    // device path changes with every plug-in: on Linux the sysfs device path
    // of the USB device (relative to /sys, e.g. /devices/pci0000:00/
    // 0000:00:14.0/usb1/1-1/1-1.4), which names the controller and the chain
    // of ports and not the device number of /dev/bus/usb/BBB/DDD. Null where
    // the device path serves (Windows, and devices that are not themselves
    // USB devices).
    const char16_t* location = nullptr;
    uint32_t locationLength = 0;
    // The USB serial number string of the device behind the interface, as the
    // device reports it; null when it has none or it is not known.
    const char16_t* usbSerial = nullptr;
    uint32_t usbSerialLength = 0;
    // The USB vendor and product ids of the device behind the interface;
    // meaningful only when hasUsbIds.
    bool hasUsbIds = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

// An opaque snapshot; 0 is "none".
using InterfaceSnapshot = uintptr_t;

struct InterfaceSource {
    // Takes a snapshot of the interfaces of the class present now; 0 when the
    // system refuses one (the class then contributes no interfaces).
    InterfaceSnapshot (*take)(const InterfaceClassGuid* interfaceClass);
    // Fetches the member at index (0, 1, 2, ... in the system's order) into
    // entry. False past the last member and on any failure of the system;
    // entry is then left as it was, but what it points to may be gone.
    bool (*fetch)(InterfaceSnapshot snapshot, uint32_t index, InterfaceEntry* entry);
    // Releases a snapshot that take returned (never called with 0).
    void (*release)(InterfaceSnapshot snapshot);
};

// The system's snapshots, or the source a test installed (os_seams.h). On
// Linux they come from the udev device database: the devices whose
// VEXA_INTERFACE_CLASS property names the class, ordered by their sysfs path.
const InterfaceSource* CurrentInterfaceSource();

}  // namespace os
