// Types shared by the operating-system layer and its callers.
#pragma once
#include <cstdint>

namespace os {

// A waitable handle as an opaque 8-byte value: a HANDLE on Windows; on Linux a
// file descriptor together with the poll events it waits for. 0 is "none".
using WaitHandle = uint64_t;

// Results of the worker's wait beside an index 0..count-1 of a signalled handle
// (count itself means "a thread message arrived").
constexpr uint32_t kWaitTimeout = 258;
constexpr uint32_t kWaitFailed = 0xFFFFFFFFu;
// What WorkWait::Wait returns when it found handles or a message.
constexpr uint32_t kWaitReady = 0xFFFFFFFEu;

// Thread message number used for cross-thread calls on the worker.
constexpr uint32_t kCallMessage = 1024;

}  // namespace os
