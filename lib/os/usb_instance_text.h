// What the system's texts for a USB device say about it, read the same way on
// every system: the vendor and product ids that device paths and instance IDs
// carry as VID_xxxx&PID_xxxx, and the serial number that a USB device's
// instance ID ends in. Pure functions of their input, so that a backend which
// only has these texts can still report the facts.
#pragma once
#include <cstdint>

namespace os {

// Finds the first "VID_" followed by four hexadecimal digits, "&PID_" and four
// more (letters in any case, and no fifth digit after either group) in the
// length units of text. False when there is none; the ids are then untouched.
bool FindUsbIds(const char16_t* text, uint32_t length, uint16_t* vendorId, uint16_t* productId);

// The serial number a USB device's instance ID ends in:
// USB\VID_xxxx&PID_xxxx\<serial>. The system builds the last component from
// the device's serial number when the device has one, and otherwise makes one
// up that always holds an '&' (as it does for the functions of a composite
// device, whose second component holds &MI_xx). So the serial is the last of
// exactly three components when the first is "USB", the second holds no
// "&MI_", and the last is not empty and holds no '&'. On success *start and
// *count give the serial's units within id.
bool UsbInstanceSerial(const char16_t* id, uint32_t length, uint32_t* start, uint32_t* count);

}  // namespace os
