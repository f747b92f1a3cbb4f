// Devices and records that reach beyond the process that loaded the
// simulated winusb.dll. A program started by a test (VexaLTest.exe) loads its
// own copy of the DLL, which the test cannot call; the environment tells that
// copy what to plug in, and a log file tells the test what the host did:
//   VEXA_SIMWINUSB_PLUG  a device path (\\?\...) that opens a simulated device
//   VEXA_SIMWINUSB_LOG   a file that gets one line per event, appended:
//                        "<ms> open", "<ms> free",
//                        "<ms> out <pipe> <hex data>",
//                        "<ms> control <hex setup> <hex host-to-device data>"
//                        (<ms> from GetTickCount64, the same in every process).
// Without them the DLL behaves as before.
#pragma once
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>

namespace simwinusb {

struct Device;

// --- devices at device paths (linked_device.cpp) --------------------------------
// Plugs a device in at a device path such as a registered interface reports
// (\\?\ROOT#...#{class}): the path becomes an object-manager link to a pipe
// that this process keeps open for connections, so CreateFileW on it gives a
// handle that WinUsb_Initialize recognises. Returns the device's number, 0 on
// failure. The link lasts while the process does, or until unplugged.
int PlugLinked(const wchar_t* devicePath);
// The name the system gives an open handle when it has no file path (pipes):
// "\Device\NamedPipe\...". Empty when it has none.
std::wstring ObjectNameOf(HANDLE handle);
// For a linked device: removes its link, so the path no longer opens, and
// returns true. False for a device that is a file.
bool Unlink(Device& device);

// --- the log (transfer_log.cpp) ---------------------------------------------------
// Opens the log for appending; later calls do nothing. False when it cannot.
bool OpenLog(const wchar_t* path);
// Each writes one line when the log is open and does nothing otherwise.
void LogEvent(const char* what);
void LogWrite(UCHAR pipe, const UCHAR* data, ULONG length);
void LogControl(const UCHAR setup[8], const UCHAR* data, ULONG length);

}  // namespace simwinusb
