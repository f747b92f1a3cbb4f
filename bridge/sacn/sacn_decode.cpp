// Datagram to checked packet. Each layer is checked in the order it appears,
// its flags-and-length against what the datagram leaves for it, so that a
// packet is never read beyond its end.
#include <cstring>

#include "common/bytes.h"
#include "common/utf8.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace sacn {

namespace {

constexpr uint8_t kPacketIdentifier[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31, 0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};
constexpr size_t kRootHeader = 38;  // up to the framing layer
constexpr uint16_t kFlags = 0x7000;

// A layer starting at `offset` must say it runs to the end of the datagram.
bool LayerFits(const uint8_t* data, size_t size, size_t offset)
{
    // The top four bits must be the flags, and the low twelve the length counted from this field
    // to the datagram's end. In a 638-byte data packet the framing layer at 38 must say 638 - 38 =
    // 600, so the field reads 0x7258. The caller makes sure that two bytes exist at offset.
    const uint16_t value = ReadBe16(data + offset);
    return (value & 0xF000) == kFlags && (value & 0x0FFF) == size - offset;
}

Drop DecodeRoot(const uint8_t* data, size_t size, uint32_t* vector)
{
    // The two extra bytes take in the framing layer's flags-and-length, so 40 bytes are the least.
    // The root vector and the CID, which ends before byte 38, are then inside the datagram for the
    // reads and copies that follow.
    if (size < kRootHeader + 2) return Drop::TooShort;
    if (ReadBe16(data) != 0x0010 || ReadBe16(data + 2) != 0x0000) return Drop::Preamble;
    if (std::memcmp(data + 4, kPacketIdentifier, sizeof kPacketIdentifier) != 0) return Drop::PacketIdentifier;
    if (!LayerFits(data, size, layout::kRootFlagsLength)) return Drop::RootLength;
    *vector = ReadBe32(data + layout::kRootVector);
    if (*vector != kVectorRootData && *vector != kVectorRootExtended) return Drop::RootVector;
    return Drop::None;
}

// Fields are stored as the checks go on, so a later drop leaves out partly filled. On success
// slots points into data, so the datagram's buffer must stay unchanged as long as the packet is
// used.
Drop DecodeData(const uint8_t* data, size_t size, DataPacket* out)
{
    // From 126 bytes on, the fixed offsets read below, up to the start code at 125, are inside the
    // datagram, so the later reads need no size check of their own.
    if (size < layout::kDataMin) return Drop::TooShort;
    if (size > layout::kDataMax) return Drop::TooLong;
    if (!LayerFits(data, size, layout::kFramingFlagsLength)) return Drop::FramingLength;
    if (ReadBe32(data + layout::kFramingVector) != kVectorFramingData) return Drop::FramingVector;
    // A name that is not NUL-terminated UTF-8 costs the packet nothing (its
    // levels are good): it is mended, and the packet marked to be counted.
    out->badName = !CopyNameField(data + layout::kSourceName, kNameBytes, out->sourceName, sizeof out->sourceName);
    out->priority = data[layout::kPriority];
    if (out->priority > kMaxPriority) return Drop::Priority;
    // Taken without a range check; SyncGroups::Join ignores addresses outside 1-63999.
    out->syncAddress = ReadBe16(data + layout::kSyncAddress);
    out->sequence = data[layout::kSequence];
    out->options = data[layout::kOptions];
    out->universe = ReadBe16(data + layout::kUniverse);
    if (out->universe < kMinUniverse || out->universe > kMaxUniverse) return Drop::Universe;
    if (!LayerFits(data, size, layout::kDmpFlagsLength)) return Drop::DmpLength;
    if (data[layout::kDmpVector] != kVectorDmpSetProperty) return Drop::DmpVector;
    if (data[layout::kAddressType] != kAddressTypeDataType) return Drop::AddressType;
    if (ReadBe16(data + layout::kFirstAddress) != 0) return Drop::FirstAddress;
    if (ReadBe16(data + layout::kIncrement) != 1) return Drop::Increment;
    const uint16_t count = ReadBe16(data + layout::kValueCount);
    // The count includes the start code and must match the bytes left: 638 - 125 = 513 values,
    // hence 512 slots. Refusing 0 also keeps count - 1 from wrapping to 65535. A count of 1 is a
    // start code alone: slotCount is 0 and slots points just past the datagram, not to be read.
    if (count == 0 || count > kMaxValues || count != size - layout::kValues) return Drop::ValueCount;
    out->startCode = data[layout::kValues];
    out->slots = data + layout::kValues + 1;
    out->slotCount = static_cast<uint16_t>(count - 1);
    return Drop::None;
}

Drop DecodeSync(const uint8_t* data, size_t size, SyncPacket* out)
{
    // This kind has a single size, 49 bytes, so both bounds use the same constant.
    if (size < layout::kSyncSize) return Drop::TooShort;
    if (size > layout::kSyncSize) return Drop::TooLong;
    out->sequence = data[layout::kSyncSequence];
    out->syncAddress = ReadBe16(data + layout::kSyncSyncAddress);
    return Drop::None;
}

Drop DecodeDiscovery(const uint8_t* data, size_t size, DiscoveryPacket* out)
{
    // Exactly 120 bytes is accepted: a page with an empty list.
    if (size < layout::kUniverseList) return Drop::TooShort;
    if (size > layout::kDiscoveryMax) return Drop::TooLong;
    // The bridge reads no discovery names: a bad one is only mended.
    CopyNameField(data + layout::kSourceName, kNameBytes, out->sourceName, sizeof out->sourceName);
    if (!LayerFits(data, size, layout::kDiscoveryFlagsLength)) return Drop::DiscoveryLength;
    if (ReadBe32(data + layout::kDiscoveryVector) != kVectorDiscoveryList) return Drop::DiscoveryVector;
    // Entries are two bytes each, so an odd remainder would end in half a universe. A 126-byte
    // packet leaves 6 bytes, which makes count 3.
    if ((size - layout::kUniverseList) % 2 != 0) return Drop::DiscoveryLength;
    out->page = data[layout::kPage];
    out->lastPage = data[layout::kLastPage];
    if (out->page > out->lastPage) return Drop::DiscoveryPage;
    // The list stays in the datagram in network byte order; read it through Universe(), while the
    // buffer still holds the packet.
    out->list = data + layout::kUniverseList;
    out->count = static_cast<uint16_t>((size - layout::kUniverseList) / 2);
    return Drop::None;
}

Drop DecodeExtended(const uint8_t* data, size_t size, Packet* out)
{
    // The framing vector ends at byte 44, beyond the 40 bytes DecodeRoot made sure of.
    if (size < layout::kFramingVector + 4) return Drop::TooShort;
    if (!LayerFits(data, size, layout::kFramingFlagsLength)) return Drop::FramingLength;
    // Discovery has the same value here, 2, as a data packet's framing vector. The root vector
    // tells them apart, so this function must run only after DecodeRoot found the extended one.
    const uint32_t vector = ReadBe32(data + layout::kFramingVector);
    if (vector == kVectorExtendedSync) {
        out->kind = Kind::Sync;
        std::memcpy(out->sync.cid.bytes, data + layout::kCid, kCidBytes);
        return DecodeSync(data, size, &out->sync);
    }
    if (vector == kVectorExtendedDiscovery) {
        out->kind = Kind::Discovery;
        std::memcpy(out->discovery.cid.bytes, data + layout::kCid, kCidBytes);
        return DecodeDiscovery(data, size, &out->discovery);
    }
    return Drop::FramingVector;
}

}  // namespace

Drop Decode(const uint8_t* data, size_t size, Packet* out)
{
    uint32_t vector = 0;
    const Drop root = DecodeRoot(data, size, &vector);
    if (root != Drop::None) return root;
    // DecodeRoot lets just two vectors through, so what is not extended is a data packet.
    if (vector == kVectorRootExtended) return DecodeExtended(data, size, out);
    out->kind = Kind::Data;
    std::memcpy(out->data.cid.bytes, data + layout::kCid, kCidBytes);
    return DecodeData(data, size, &out->data);
}

bool operator==(const Cid& a, const Cid& b) { return std::memcmp(a.bytes, b.bytes, kCidBytes) == 0; }

// An index past the end gives 0, which lies below kMinUniverse and so cannot be mistaken for a
// valid universe.
uint16_t DiscoveryPacket::Universe(size_t i) const { return i < count ? ReadBe16(list + 2 * i) : 0; }

// The universe fills the low 16 bits, high byte first: 258 is 0x0102, so its group is 239.255.1.2.
uint32_t MulticastAddress(uint16_t universe) { return (239u << 24) | (255u << 16) | universe; }

const char* DropName(Drop drop)
{
    switch (drop) {
    case Drop::None: return "none";
    case Drop::TooShort: return "too short";
    case Drop::TooLong: return "too long";
    case Drop::Preamble: return "preamble or postamble size";
    case Drop::PacketIdentifier: return "packet identifier";
    case Drop::RootLength: return "root layer length";
    case Drop::RootVector: return "root vector";
    case Drop::FramingLength: return "framing layer length";
    case Drop::FramingVector: return "framing vector";
    case Drop::Priority: return "priority above 200";
    case Drop::Universe: return "universe outside 1-63999";
    case Drop::DmpLength: return "DMP layer length";
    case Drop::DmpVector: return "DMP vector";
    case Drop::AddressType: return "address and data type";
    case Drop::FirstAddress: return "first property address";
    case Drop::Increment: return "address increment";
    case Drop::ValueCount: return "property value count";
    case Drop::DiscoveryLength: return "discovery layer length";
    case Drop::DiscoveryVector: return "discovery vector";
    case Drop::DiscoveryPage: return "discovery page";
    // Count marks the end of the reasons and is none itself; it shares "unknown" with values
    // outside the enum.
    case Drop::Count: break;
    }
    return "unknown";
}

}  // namespace sacn
}  // namespace bridge
