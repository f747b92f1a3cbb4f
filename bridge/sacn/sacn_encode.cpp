/*
 * Builds complete sACN packets in a buffer of the caller. Each encoder works out the final size
 * and checks its arguments before the first write, since every layer's length field counts up to
 * the end of the packet. The shared root part is written next, then the fields of the particular
 * packet kind. Nothing is kept between calls, so sequence numbers and page numbers are the
 * caller's to manage.
 */
#include "sacn/sacn_encode.h"

#include <cstring>

#include "common/bytes.h"
#include "common/utf8.h"

namespace bridge {
namespace sacn {

namespace {

constexpr uint8_t kPacketIdentifier[12] = {0x41, 0x53, 0x43, 0x2d, 0x45, 0x31, 0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};

// The length has twelve bits, so size - offset must stay below 4096 or it would run into the
// flags. A layer of 523 bytes, 0x20B, is written as 0x720B.
void WriteLayerLength(uint8_t* out, size_t offset, size_t size)
{
    WriteBe16(out + offset, static_cast<uint16_t>(0x7000 | (size - offset)));
}

// Also writes the framing layer's length, which is at the same offset in all the packets here; the
// framing vector differs and is left to the encoder.
void WriteRoot(const SourceInfo& source, uint32_t vector, size_t size, uint8_t* out)
{
    WriteBe16(out, 0x0010);
    WriteBe16(out + 2, 0x0000);
    std::memcpy(out + 4, kPacketIdentifier, sizeof kPacketIdentifier);
    WriteLayerLength(out, layout::kRootFlagsLength, size);
    WriteBe32(out + layout::kRootVector, vector);
    std::memcpy(out + layout::kCid, source.cid.bytes, kCidBytes);
    WriteLayerLength(out, layout::kFramingFlagsLength, size);
}

// The name field: the text up to 63 bytes, cut between whole characters,
// then NULs; a name that is not well-formed UTF-8 is sent empty.
void WriteName(const char* name, uint8_t* field)
{
    // Clearing the whole field first gives the closing NULs and removes whatever the buffer held
    // before.
    std::memset(field, 0, kNameBytes);
    const size_t length = name == nullptr ? 0 : std::strlen(name);
    const auto* bytes = reinterpret_cast<const uint8_t*>(name);
    if (length == 0 || !IsWellFormedUtf8(bytes, length)) return;
    // A longer name starts at 63 bytes, leaving room for a NUL, and the loop steps back while the
    // first byte cut off is a continuation byte. If a three-byte character starts at byte 61, keep
    // goes from 63 to 61 and the character is dropped whole.
    size_t keep = length < kNameBytes ? length : kNameBytes - 1;
    while (keep > 0 && keep < length && (bytes[keep] & 0xC0) == 0x80) --keep;
    std::memcpy(field, bytes, keep);
}

}  // namespace

size_t EncodeData(const SourceInfo& source, const DataHeader& header, const uint8_t* slots, size_t slotCount,
                  uint8_t* out, size_t capacity)
{
    const size_t size = layout::kValues + 1 + slotCount;
    // The slot limit is tested apart from the size, so a huge slotCount is refused even if the sum
    // above wrapped around. No slots at all is valid, and slots may be null then.
    if (slotCount > kMaxValues - 1 || size > capacity || source.priority > kMaxPriority ||
        header.universe < kMinUniverse || header.universe > kMaxUniverse || (slotCount != 0 && slots == nullptr)) {
        return 0;
    }
    WriteRoot(source, kVectorRootData, size, out);
    WriteBe32(out + layout::kFramingVector, kVectorFramingData);
    WriteName(source.name, out + layout::kSourceName);
    out[layout::kPriority] = source.priority;
    WriteBe16(out + layout::kSyncAddress, header.syncAddress);
    out[layout::kSequence] = header.sequence;
    out[layout::kOptions] = header.options;
    WriteBe16(out + layout::kUniverse, header.universe);
    WriteLayerLength(out, layout::kDmpFlagsLength, size);
    out[layout::kDmpVector] = kVectorDmpSetProperty;
    out[layout::kAddressType] = kAddressTypeDataType;
    WriteBe16(out + layout::kFirstAddress, 0);
    WriteBe16(out + layout::kIncrement, 1);
    // The start code counts as a value: 512 slots are written as 513.
    WriteBe16(out + layout::kValueCount, static_cast<uint16_t>(slotCount + 1));
    out[layout::kValues] = header.startCode;
    // memcpy must not be given a null pointer, even for 0 bytes.
    if (slotCount != 0) std::memcpy(out + layout::kValues + 1, slots, slotCount);
    return size;
}

size_t EncodeTerminated(const SourceInfo& source, DataHeader header, const uint8_t* slots, size_t slotCount,
                        uint8_t* out, size_t capacity)
{
    // header is a copy, so the caller's options stay as they were; other option bits are kept. The
    // sequence number is used as given.
    header.options = static_cast<uint8_t>(header.options | kOptionTerminated);
    return EncodeData(source, header, slots, slotCount, out, capacity);
}

// An empty list is valid and makes a packet without entries. Universe numbers are written in the
// given order without a range check, and the source's priority is not used.
size_t EncodeDiscovery(const SourceInfo& source, uint8_t page, uint8_t lastPage, const uint16_t* universes,
                       size_t count, uint8_t* out, size_t capacity)
{
    const size_t size = layout::kUniverseList + 2 * count;
    if (count > kMaxDiscoveryUniverses || size > capacity || page > lastPage || (count != 0 && universes == nullptr)) {
        return 0;
    }
    WriteRoot(source, kVectorRootExtended, size, out);
    WriteBe32(out + layout::kFramingVector, kVectorExtendedDiscovery);
    WriteName(source.name, out + layout::kSourceName);
    // The buffer is not cleared beforehand, so without this old bytes would be sent.
    std::memset(out + layout::kPriority, 0, 4);  // reserved
    WriteLayerLength(out, layout::kDiscoveryFlagsLength, size);
    WriteBe32(out + layout::kDiscoveryVector, kVectorDiscoveryList);
    out[layout::kPage] = page;
    out[layout::kLastPage] = lastPage;
    for (size_t i = 0; i < count; ++i) WriteBe16(out + layout::kUniverseList + 2 * i, universes[i]);
    return size;
}

// The size is fixed, so capacity is the only check. Of the source, only the CID is used.
size_t EncodeSync(const SourceInfo& source, uint8_t sequence, uint16_t syncAddress, uint8_t* out, size_t capacity)
{
    if (capacity < layout::kSyncSize) return 0;
    WriteRoot(source, kVectorRootExtended, layout::kSyncSize, out);
    WriteBe32(out + layout::kFramingVector, kVectorExtendedSync);
    out[layout::kSyncSequence] = sequence;
    WriteBe16(out + layout::kSyncSyncAddress, syncAddress);
    WriteBe16(out + layout::kSyncSyncAddress + 2, 0);  // reserved
    return layout::kSyncSize;
}

}  // namespace sacn
}  // namespace bridge
