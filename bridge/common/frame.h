// One DMX512 frame as the bridge moves it: the start code and up to 512 slots.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {

constexpr size_t kDmxSlots = 512;
constexpr size_t kFrameBytes = kDmxSlots + 1;  // the start code first

struct Frame {
    uint16_t size = 0;  // bytes of `bytes` in use, start code included (0: none)
    uint8_t bytes[kFrameBytes] = {};
};

// Milliseconds of an injected clock: the pure parts never read a clock.
using Millis = uint64_t;

}  // namespace bridge
