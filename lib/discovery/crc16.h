// CRC-16/XMODEM: polynomial 0x1021, initial value 0, bits taken most
// significant first, no reflection, no final XOR. Identifiers that come from a
// device path are this checksum of the path's UTF-8 bytes.
#pragma once
#include <cstddef>
#include <cstdint>

// The checksum of count bytes; 0 for none.
uint16_t Crc16(const void* bytes, size_t count);

// Table entry i (0..255): the checksum of the single byte i. The table is a
// compile-time constant, so two threads deriving identifiers at once never
// race on building it.
uint16_t Crc16TableEntry(uint8_t index);
