// The setup stage of a control transfer: 8 bytes, little-endian, in the order
// the device receives them. The transport hands it to the USB operations as
// it is, so it is the operations' own type.
#pragma once
#include "os/os_usb.h"

using UsbSetupPacket = os::UsbSetup;
