// The show file, version 1: its constants, its layout and the universes it
// names (docs/shows.md, "The show file", describes every field). All fields
// are little-endian and of fixed width but for the records' variable-length
// integers, so a show reads the same on every machine.
#pragma once
#include <cstddef>
#include <cstdint>

#include "common/frame.h"

namespace bridge {
namespace show {

// Times in a show are ticks since the show's start; the header says how long
// a tick is (1 ms unless the writer was told otherwise).
using Ticks = uint64_t;

constexpr uint16_t kVersion = 1;

// 0x8F is no character of ASCII, UTF-8 (a continuation byte), Latin-1 or
// Windows-1252, so no text file starts with it; CR LF, SUB, LF show a copy
// that changed line endings, as PNG's signature does.
constexpr uint8_t kMagic[8] = {0x8F, 'V', 'X', 'S', 0x0D, 0x0A, 0x1A, 0x0A};
// Every block starts with this, so a reader that lost its place (a damaged
// length) finds the next block again.
constexpr uint8_t kBlockSync[4] = {0x8F, 'V', 'X', 'B'};

// Header flags: the low byte holds flags a reader must understand (a reader
// that does not know one set there cannot read the show), the high byte flags
// it may ignore. Version 1 defines none.
constexpr uint16_t kFlagsMustUnderstand = 0x00FF;

enum class UniverseKind : uint8_t {
    Sacn = 1,       // an sACN universe, 1 to 63999
    ArtNet = 2,     // an Art-Net Port-Address, 0 to 32767
    Interface = 3,  // what went to one interface, named by its identifier
};

constexpr size_t kMaxUniverses = 4096;
constexpr size_t kMaxIdentifierBytes = 63;

struct ShowUniverse {
    UniverseKind kind = UniverseKind::Sacn;
    uint16_t number = 1;                            // the universe or Port-Address; 0 for an interface
    char identifier[kMaxIdentifierBytes + 1] = {};  // UTF-8, NUL-terminated; interfaces only
};

// A universe as the header may hold it: kinds known, numbers in range, an
// identifier (1 to 63 bytes of well-formed UTF-8) for an interface alone.
bool IsValidUniverse(const ShowUniverse& universe);

namespace layout {
// The header. Its first 16 bytes keep this layout in every version, and every
// version's header ends with the CRC-32 of the bytes before it, so a reader
// tells a newer show from a damaged one.
constexpr size_t kMagic = 0;
constexpr size_t kVersion = 8;         // u16
constexpr size_t kFlags = 10;          // u16
constexpr size_t kHeaderBytes = 12;    // u32: the whole header, its CRC included
constexpr size_t kTickMicros = 16;     // u32: microseconds per tick, 1 to 1,000,000
constexpr size_t kCreated = 20;        // u64: Unix time in ms (UTC) given by the writer's caller; 0 unknown
constexpr size_t kKeyInterval = 28;    // u32: ticks between key blocks at most
constexpr size_t kUniverseCount = 32;  // u16
constexpr size_t kReserved = 34;       // u16, 0
constexpr size_t kUniverses = 36;      // the entries: kind u8, identifier length u8, number u16, identifier
constexpr size_t kEntryFixed = 4;
constexpr size_t kCrcBytes = 4;
constexpr size_t kHeaderMin = kUniverses + kEntryFixed + kCrcBytes;
constexpr size_t kHeaderMax = kUniverses + kMaxUniverses * (kEntryFixed + kMaxIdentifierBytes) + kCrcBytes;

// A block: this fixed part, the payload of records, the CRC-32 of both.
constexpr size_t kSync = 0;
constexpr size_t kSequence = 4;      // u32: 0, 1, 2, ... in writing order
constexpr size_t kPayloadBytes = 8;  // u32
constexpr size_t kStart = 12;        // u64: ticks of the show when the block starts
constexpr size_t kSpan = 20;         // u32: ticks from the start to the block's end
constexpr size_t kBlockFlags = 24;   // u8
constexpr size_t kBlockReserved = 25;
constexpr size_t kRecordCount = 26;  // u16
constexpr size_t kPayload = 28;
constexpr size_t kBlockOverhead = kPayload + kCrcBytes;
constexpr size_t kMaxPayload = 4u << 20;
}  // namespace layout

// Block flags.
constexpr uint8_t kBlockKey = 0x01;  // the payload opens with a key record of every universe
constexpr uint8_t kBlockEnd = 0x02;  // the recording finished here: its start is the show's end
constexpr uint8_t kBlockFlagsKnown = kBlockKey | kBlockEnd;

// Record types: the low two bits of a record's first integer, the time since
// the record before (or since the block's start) in the bits above.
enum class RecordType : uint8_t {
    OneRun = 0,   // universe, gap, length, bytes
    Runs = 1,     // universe, run count, runs
    Resized = 2,  // universe, frame size, run count, runs
    Key = 3,      // universe, frame size, the frame's bytes in repeat and literal items
};
constexpr uint32_t kMaxRecordDelta = (1u << 30) - 1;

// Little-endian fields.
inline uint16_t GetLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
inline uint32_t GetLe32(const uint8_t* p)
{
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
           (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t GetLe64(const uint8_t* p) { return GetLe32(p) | (static_cast<uint64_t>(GetLe32(p + 4)) << 32); }
inline void PutLe16(uint8_t* p, uint16_t v)
{
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}
inline void PutLe32(uint8_t* p, uint32_t v)
{
    for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
inline void PutLe64(uint8_t* p, uint64_t v)
{
    PutLe32(p, static_cast<uint32_t>(v));
    PutLe32(p + 4, static_cast<uint32_t>(v >> 32));
}

}  // namespace show
}  // namespace bridge
