/*
 * Computes a 16-bit checksum over a byte range with one table lookup per byte, the 256-entry table
 * being worked out at compile time.
 */
#include "discovery/crc16.h"

#include <array>

namespace {

constexpr std::array<uint16_t, 256> MakeTable()
{
    std::array<uint16_t, 256> table{};
    for (uint32_t i = 0; i < 256; ++i) {
        uint32_t value = i << 8;
        for (int bit = 0; bit < 8; ++bit) {
            // A 1 leaving bit 15 folds the polynomial in: byte 1 starts at 0x0100, seven shifts
            // bring it to 0x8000, and the eighth leaves 0x1021.
            value = (value & 0x8000u) != 0 ? (value << 1) ^ 0x1021u : value << 1;
            value &= 0xFFFFu;
        }
        table[i] = static_cast<uint16_t>(value);
    }
    return table;
}

// Built by the compiler: no first-use construction, nothing to synchronise.
constexpr std::array<uint16_t, 256> kTable = MakeTable();

static_assert(kTable[1] == 0x1021, "the entry of byte 1 is the polynomial");
static_assert(kTable[255] == 0x1EF0, "the entry of byte 255");

}  // namespace

uint16_t Crc16TableEntry(uint8_t index) { return kTable[index]; }

uint16_t Crc16(const void* bytes, size_t count)
{
    const auto* p = static_cast<const uint8_t*>(bytes);
    uint32_t crc = 0;
    for (size_t i = 0; i < count; ++i) {
        crc = (kTable[((crc >> 8) ^ p[i]) & 0xFFu] ^ (crc << 8)) & 0xFFFFu;
    }
    return static_cast<uint16_t>(crc);
}
