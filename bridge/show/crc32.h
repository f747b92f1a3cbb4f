// CRC-32 as zlib and PNG compute it: polynomial 0x04C11DB7 taken reflected
// (0xEDB88320), initial value and final XOR 0xFFFFFFFF. Every block of a show
// file and its header end with this checksum of the bytes before it, so any
// tool with a common CRC-32 can check a show.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {
namespace show {

// The checksum of `count` bytes (0 for none).
uint32_t Crc32(const uint8_t* bytes, size_t count);

}  // namespace show
}  // namespace bridge
