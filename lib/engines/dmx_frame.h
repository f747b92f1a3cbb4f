// The size of a DMX512 frame, shared by the engines, their requests and the
// packet layout.
#pragma once
#include <cstdint>

// Bytes in the longest DMX512 frame: the start code and 512 slot values.
constexpr uint32_t kDmxFrameSize = 513;
