// What the simulated winusb.dll keeps: the plugged devices with the files
// that stand for them in the prefix, the interface handles it handed out, and
// the transfers in progress with the caller's OVERLAPPED each one ends in.
#pragma once
#include <windows.h>

#include <memory>
#include <string>

#include "sim/sim_usb.h"

namespace simwinusb {

struct Device {
    std::wstring path;       // as plugged in
    std::wstring finalPath;  // the system's name of the file, matched against opened handles
    std::unique_ptr<sim::SimDevice> sim;
};

// An interface handle as handed out by WinUsb_Initialize.
struct Interface {
    std::shared_ptr<Device> device;
};

// --- devices ----------------------------------------------------------------
int Plug(const wchar_t* path);
// Adds a device whose handles the system names `finalPath`; returns its number.
int AddDevice(const wchar_t* path, std::wstring finalPath);
void Reset();
std::shared_ptr<Device> FindDevice(int number);
// The device whose file `file` is an open handle of; null when none is.
std::shared_ptr<Device> DeviceOfFile(HANDLE file);
// Deletes the file of an unplugged device, now or once it is no longer open.
void RemoveFile(const std::shared_ptr<Device>& device);

// --- interface handles ---------------------------------------------------------
void* AddInterface(std::shared_ptr<Device> device);
// The device behind a live handle, or null (the handle was never handed out
// or has been freed).
std::shared_ptr<Device> DeviceOfInterface(void* handle);
bool RemoveInterface(void* handle);

// --- transfers ------------------------------------------------------------------
// Starts one transfer on the simulated device and reports it as WinUSB does:
// TRUE with the byte count when it ended inside the call, FALSE with
// ERROR_IO_PENDING when it goes on (it then ends in `overlapped`: Internal the
// NTSTATUS, InternalHigh the bytes, and its event set), FALSE with another
// error when it was refused. Without an OVERLAPPED the call waits for the end.
BOOL StartTransfer(sim::SimDevice& device, sim::Kind kind, UCHAR pipe, const os::UsbSetup* setup, PUCHAR buffer,
                   ULONG length, PULONG transferred, LPOVERLAPPED overlapped);
// Hands every transfer the simulated device has ended to its caller. The
// control exports call it before they return, so that what a test makes
// happen has reached the OVERLAPPEDs by then; a thread of its own calls it
// for completions that come from elsewhere.
void DeliverEnded();

}  // namespace simwinusb
