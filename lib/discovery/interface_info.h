// What the enumerator tells about an interface beyond its identifier: the
// class it is driven as, its USB vendor and product ids, its serial number and
// its device path, as bounded UTF-8 texts ready to be handed out. The bounds
// are those of the public interface record; texts are cut only where a whole
// UTF-8 character ends, so what is handed out is always well-formed.
#pragma once
#include <cstdint>

#include "discovery/device_enum.h"
#include "discovery/identifier.h"
#include "os/os_discovery.h"
#include "util/lstring.h"

// Serial numbers: 127 bytes and the terminator, so that every serial of ASCII
// characters that a USB string descriptor can carry (126 units) fits whole.
constexpr uint32_t kSerialMaxUtf8Bytes = 128;
// Device paths: 511 bytes and the terminator.
constexpr uint32_t kDevicePathMaxUtf8Bytes = 512;

struct InterfaceDetails {
    InterfaceClass driven = InterfaceClass::Usb;
    bool hasUsbIds = false;
    uint16_t vendorId = 0;  // 0 unless hasUsbIds
    uint16_t productId = 0;
    char identifier[kIdentifierMaxUtf8Bytes] = {};
    // Empty when the interface reports none.
    char serial[kSerialMaxUtf8Bytes] = {};
    // The serial was longer than the field and holds its start.
    bool serialCut = false;
    // Empty when the path does not fit (devicePathTooLong): a path cut short
    // would name another device or none, so none is handed out.
    char devicePath[kDevicePathMaxUtf8Bytes] = {};
    bool devicePathTooLong = false;
};

// Copies the first count bytes of the well-formed UTF-8 text into out, which
// holds capacity (at least 1) bytes, with a 0 terminator: as many whole
// characters as fit. True when the whole text fitted.
bool CopyUtf8Bounded(const char* text, uint32_t count, char* out, uint32_t capacity);

// The serial number the entry reports: the interface's own serial value up to
// its first 0 unit when that is not empty, else the USB device's serial
// number; the empty text when it has neither. Any length.
LStringRef SerialNumberOf(const os::InterfaceEntry& entry);

// Fills details from what the entry holds (the identifier excepted).
void DescribeEntry(const os::InterfaceEntry& entry, InterfaceClass driven, InterfaceDetails* details);

// Steps the enumerator exactly as DeviceEnumNextA does and describes the
// interface it reaches, identifier included (the text DeviceEnumNextA writes).
// 1 when an interface was found; 0 when none is left or either pointer is null,
// and details is then untouched.
int DeviceEnumNextInfo(CDeviceEnum* enumerator, InterfaceDetails* details);
