// One USB device driven through libusb: the interface handle of the USB
// operations on Linux. The device file opened by path is wrapped, interface 0
// claimed, and every transfer record of the transport gets one libusb
// transfer, made the first time the record is used and reused after that.
#pragma once
#include <cstdint>

#include "os/os_usb.h"

namespace os {
namespace posix {

// Wraps the open device file fd and claims interface 0; 0 on failure (fd
// stays open, the caller closes it).
UsbHandle UsbDeviceInitialize(int fd);
// Cancels what is in flight, waits for it to end, releases the interface and
// closes the device (not the file).
void UsbDeviceFree(UsbHandle iface);

bool UsbDeviceGetDescriptor(UsbHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer,
                            uint32_t length, uint32_t* transferred);
bool UsbDeviceQueryPipe(UsbHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo* info);
bool UsbDeviceSetPipePolicy(UsbHandle iface, uint8_t pipeId, uint32_t policy, uint32_t valueLength, void* value);
UsbResult UsbDevicePipeTransfer(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, UsbOverlapped* ov);
UsbResult UsbDeviceControlTransfer(UsbHandle iface, const UsbSetup& setup, uint8_t* buffer, uint32_t length,
                                   UsbOverlapped* ov);
bool UsbDeviceAbortPipe(UsbHandle iface, uint8_t pipeId);

}  // namespace posix
}  // namespace os
