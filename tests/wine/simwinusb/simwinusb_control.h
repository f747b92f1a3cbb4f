// The test side of the simulated winusb.dll: the functions it exports beside
// the system's nine, through which a test plugs simulated devices into the
// Wine prefix, plays the device's part and reads what the host did. A test
// reaches them with GetProcAddress on the very module the library loaded
// from the system directory, so both talk to the same devices.
#pragma once
#include <windows.h>

#include <cstdint>

namespace simwinusb {

// Transfer kinds, transfer results and completion modes, numbered as the
// simulated interface numbers them (sim::Kind, os::UsbResult, sim::Completion).
enum : int { kRead = 0, kWrite = 1, kControl = 2, kAnyKind = -1 };
enum : int { kSuccess = 0, kGeneralFailure = 2, kFailure = 3 };
enum : int { kInline = 0, kHeld = 1, kThread = 2 };

// Plugs a device in at `path`: the file is created there and the path opens
// as the device until it is unplugged. Returns the device's number (from 1),
// 0 when the file cannot be created. SimWinUsb_PlugLinked has the same form
// and plugs a device in at a device path (\\?\...) such as a registered
// interface reports, reached through a link to a pipe (cross_process.h).
using PlugFn = int(WINAPI*)(const wchar_t* path);
// Unplugs every device, deletes their files and forgets them. Transfers still
// in progress end as failed.
using ResetFn = void(WINAPI*)();
// Transfers in progress fail (general failure) and later ones are refused;
// the file is deleted as soon as nobody holds it open, so that the path no
// longer opens.
using UnplugFn = BOOL(WINAPI*)(int device);
// One IN packet for the next read (at most 64 bytes are kept).
using FeedInFn = BOOL(WINAPI*)(int device, const uint8_t* packet, uint32_t length);
// The data stage of the next device-to-host control transfer.
using AnswerControlFn = BOOL(WINAPI*)(int device, const uint8_t* answer, uint32_t length);
// What happens to the next transfer of a kind: it ends with `result`, or the
// call itself fails with it (`refused`); length >= 0 shortens it.
using PlanNextFn = BOOL(WINAPI*)(int device, int kind, int result, BOOL refused, int32_t length);
using SetCompletionFn = BOOL(WINAPI*)(int device, int mode, uint32_t delayMs);
// Ends up to `limit` held transfers that can end (with `reverse`, the newest
// ones); returns how many ended. Transfers ended by one call reach their
// OVERLAPPEDs before it returns, in the order they started.
using CompleteHeldFn = uint32_t(WINAPI*)(int device, BOOL reverse, uint32_t limit);
// Transfers of a kind (kAnyKind: all) that have not ended.
using PendingFn = uint32_t(WINAPI*)(int device, int kind);
using CountFn = uint32_t(WINAPI*)(int device);
// The index-th OUT transfer: copies at most `size` bytes, stores its pipe and
// returns its full length.
using WriteFn = uint32_t(WINAPI*)(int device, uint32_t index, uint8_t* data, uint32_t size, uint8_t* pipe);
// The index-th control transfer: its setup stage and host-to-device data
// (at most `size` bytes copied); returns the data's full length.
using ControlFn = uint32_t(WINAPI*)(int device, uint32_t index, uint8_t setup[8], uint8_t* data, uint32_t size);
using IsOpenFn = BOOL(WINAPI*)(int device);

}  // namespace simwinusb
