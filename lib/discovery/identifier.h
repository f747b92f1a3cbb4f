// Interface identifiers: the short text by which an application tells its
// interfaces apart and opens one. An identifier is derived afresh from what
// the system says about the interface each time it is asked for, in this order
// of preference:
//  1. first class: the last component of the device instance ID, when that is
//     a four-digit number from 1000 to 9999;
//  2. second class: the interface's DeviceSerialNumber value, when it exists,
//     is not empty and has at most 15 UTF-16 code units;
//  3. otherwise the CRC-16/XMODEM of the UTF-8 bytes of the interface's
//     location where the system reports one, else of its device path, in
//     decimal, padded on the left with zeros to exactly 8 digits. The location
//     (on Linux the USB device's sysfs device path, which names the port it
//     hangs off) stays the same when the interface is plugged into the same
//     port again and across restarts, where the device node of a USB device
//     takes a new device number at every plug-in.
// So every identifier fits kIdentifierMaxUnits UTF-16 code units with its
// terminator, the buffer size the enumeration calls promise their callers.
#pragma once
#include <cstdint>

#include "os/os_discovery.h"
#include "util/lstring.h"

// The longest identifier in UTF-16 code units, terminator included.
constexpr uint32_t kIdentifierMaxUnits = 16;
// The longest identifier in UTF-8 bytes, terminator included: 15 code units of
// at most 3 bytes each (a surrogate pair is 2 units and 4 bytes).
constexpr uint32_t kIdentifierMaxUtf8Bytes = 3 * (kIdentifierMaxUnits - 1) + 1;

// The part of text after the last run of separators (backslash and colon): the
// whole text without one, the empty text when it ends in one. Steps over UTF-8
// characters, so a separator counts only where a character starts. Returns a
// pointer into text, which must not be null.
const char* LastPathComponent(const char* text);

// True when component is the last component of an instance ID that makes an
// identifier: exactly 4 bytes whose value, read as a C signed long with its
// base taken from a 0x or 0 prefix, lies in 1000..9999. For four bytes that
// admits exactly the four-digit decimal texts that do not start with 0.
bool IsInstanceNumber(const char* component);

// The serial number the interface's DeviceSerialNumber value gives: its text
// up to the first 0 unit. False when there is no value, and also when the text
// is longer than 15 UTF-16 code units: such a serial could not be handed out
// in a 16-unit identifier buffer, so the identifier falls back to the device
// path's checksum instead (a deliberate narrowing of the serial rule, so that
// no identifier can overrun the caller's buffer). An empty value reads as
// true with empty text, which the derivation then passes over.
bool ReadDeviceSerialNumber(const os::InterfaceEntry& entry, LStringRef& serial);

// The 8-digit checksum identifier of a UTF-8 device path of count bytes.
LStringRef CrcIdentifier(const char* devicePath, uint32_t count);

// The text the checksum identifier covers: the entry's location when it has
// a non-empty one, else its device path (UTF-8).
LStringRef ChecksummedText(const os::InterfaceEntry& entry);

// The identifier of an interface of the given list (0: first class, 1: second
// class) from what its snapshot entry holds. Never null; empty only when
// memory is short.
LStringRef IdentifierOf(uint32_t list, const os::InterfaceEntry& entry);
