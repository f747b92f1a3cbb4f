// sACN (ANSI E1.31-2018) packets: their layout, the checked forms a datagram
// decodes to, and the reasons a datagram is dropped. Decoding never allocates:
// a data packet's slots point into the datagram it came from.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {
namespace sacn {

constexpr uint16_t kPort = 5568;
constexpr uint16_t kMinUniverse = 1;
constexpr uint16_t kMaxUniverse = 63999;
constexpr uint16_t kDiscoveryUniverse = 64214;
constexpr uint8_t kMaxPriority = 200;
constexpr uint8_t kDefaultPriority = 100;
constexpr size_t kCidBytes = 16;
constexpr size_t kNameBytes = 64;
// A name as text: every byte of the field may become U+FFFD (3 bytes), and its NUL.
constexpr size_t kNameTextBytes = 3 * kNameBytes + 1;
constexpr size_t kMaxValues = 513;  // start code and 512 slots
constexpr size_t kMaxDiscoveryUniverses = 512;

// Start codes the bridge acts on: levels, and the per-slot priorities.
constexpr uint8_t kStartCodeLevels = 0x00;
constexpr uint8_t kStartCodePriorities = 0xDD;

// Options of a data packet.
constexpr uint8_t kOptionPreview = 0x80;
constexpr uint8_t kOptionTerminated = 0x40;
constexpr uint8_t kOptionForceSync = 0x20;

// Fixed offsets and sizes of the three layouts.
namespace layout {
constexpr size_t kRootFlagsLength = 16;
constexpr size_t kRootVector = 18;
constexpr size_t kCid = 22;
constexpr size_t kFramingFlagsLength = 38;
constexpr size_t kFramingVector = 40;
// Data packet
constexpr size_t kSourceName = 44;
constexpr size_t kPriority = 108;
constexpr size_t kSyncAddress = 109;
constexpr size_t kSequence = 111;
constexpr size_t kOptions = 112;
constexpr size_t kUniverse = 113;
constexpr size_t kDmpFlagsLength = 115;
constexpr size_t kDmpVector = 117;
constexpr size_t kAddressType = 118;
constexpr size_t kFirstAddress = 119;
constexpr size_t kIncrement = 121;
constexpr size_t kValueCount = 123;
constexpr size_t kValues = 125;
constexpr size_t kDataMin = kValues + 1;
constexpr size_t kDataMax = kValues + kMaxValues;
// Synchronization packet
constexpr size_t kSyncSequence = 44;
constexpr size_t kSyncSyncAddress = 45;
constexpr size_t kSyncSize = 49;
// Universe discovery packet
constexpr size_t kDiscoveryFlagsLength = 112;
constexpr size_t kDiscoveryVector = 114;
constexpr size_t kPage = 118;
constexpr size_t kLastPage = 119;
constexpr size_t kUniverseList = 120;
constexpr size_t kDiscoveryMax = kUniverseList + 2 * kMaxDiscoveryUniverses;
}  // namespace layout

constexpr uint32_t kVectorRootData = 0x00000004;
constexpr uint32_t kVectorRootExtended = 0x00000008;
constexpr uint32_t kVectorFramingData = 0x00000002;
constexpr uint32_t kVectorExtendedSync = 0x00000001;
constexpr uint32_t kVectorExtendedDiscovery = 0x00000002;
constexpr uint8_t kVectorDmpSetProperty = 0x02;
constexpr uint32_t kVectorDiscoveryList = 0x00000001;
constexpr uint8_t kAddressTypeDataType = 0xA1;

// Why a datagram was dropped; counted per reason.
enum class Drop : uint8_t {
    None = 0,
    TooShort,          // shorter than the smallest packet of its kind
    TooLong,           // longer than the largest packet of its kind
    Preamble,          // preamble size not 0x0010 or postamble not 0
    PacketIdentifier,  // not "ASC-E1.17"
    RootLength,        // root layer flags or length disagree with the datagram
    RootVector,        // neither data nor extended
    FramingLength,
    FramingVector,
    Priority,  // above 200
    Universe,  // outside 1-63999
    DmpLength,
    DmpVector,
    AddressType,   // address & data type not 0xa1
    FirstAddress,  // not 0
    Increment,     // not 1
    ValueCount,    // 0, above 513, or disagreeing with the DMP length
    DiscoveryLength,
    DiscoveryVector,
    DiscoveryPage,  // page beyond the last page
    Count,
};

const char* DropName(Drop drop);

struct Cid {
    uint8_t bytes[kCidBytes] = {};
};
bool operator==(const Cid& a, const Cid& b);
inline bool operator!=(const Cid& a, const Cid& b) { return !(a == b); }

enum class Kind : uint8_t { Data, Sync, Discovery };

struct DataPacket {
    Cid cid;
    char sourceName[kNameTextBytes] = {};  // well-formed UTF-8, NUL-terminated
    // The name field was not NUL-terminated UTF-8: sourceName holds it mended.
    bool badName = false;
    uint8_t priority = 0;
    uint16_t syncAddress = 0;
    uint8_t sequence = 0;
    uint8_t options = 0;
    uint16_t universe = 0;
    uint8_t startCode = 0;
    const uint8_t* slots = nullptr;  // into the datagram, after the start code
    uint16_t slotCount = 0;          // 0 to 512

    bool Preview() const { return (options & kOptionPreview) != 0; }
    bool Terminated() const { return (options & kOptionTerminated) != 0; }
    bool ForceSync() const { return (options & kOptionForceSync) != 0; }
};

struct SyncPacket {
    Cid cid;
    uint8_t sequence = 0;
    uint16_t syncAddress = 0;
};

struct DiscoveryPacket {
    Cid cid;
    char sourceName[kNameTextBytes] = {};
    uint8_t page = 0;
    uint8_t lastPage = 0;
    const uint8_t* list = nullptr;  // into the datagram, two bytes per universe
    uint16_t count = 0;

    uint16_t Universe(size_t i) const;
};

struct Packet {
    Kind kind = Kind::Data;
    DataPacket data;
    SyncPacket sync;
    DiscoveryPacket discovery;
};

// Decodes one datagram. On Drop::None `out` holds the packet; otherwise its
// contents are unspecified. Reads nothing outside data[0, size).
Drop Decode(const uint8_t* data, size_t size, Packet* out);

// A data packet's universe from its fixed header alone, for a datagram of a
// universe no route takes to be dropped without decoding it: true when the
// datagram is the size of a data packet, its preamble, identifier and root
// and framing vectors those of a data packet, and its universe 1-63999; then
// `universe` holds it. False for everything else (synchronization and
// discovery packets, and anything Decode drops before the universe), which
// goes on to Decode. Whatever Decode takes as a data packet peeks true with
// the same universe; what peeks true may still be dropped by Decode (its
// layers' lengths, priority and DMP layer are not looked at). Reads nothing
// outside data[0, size).
bool PeekUniverse(const uint8_t* data, size_t size, uint16_t* universe);

// The multicast group of a universe, 239.255.hi.lo, as a host-order number.
uint32_t MulticastAddress(uint16_t universe);

}  // namespace sacn
}  // namespace bridge
