/*
 * Turns one received datagram into a checked packet or the reason for dropping it. Decode tests
 * the fields shared by the accepted packets, then hands ArtDmx and ArtPoll to their own decoders,
 * which check size before reading further. A drop can leave the output partly written, so its
 * fields count only after Drop::None.
 */
#include <cstring>

#include "artnet/artnet_packet.h"
#include "common/bytes.h"

namespace bridge {
namespace artnet {

namespace {

constexpr uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

Drop DecodeDmx(const uint8_t* data, size_t size, DmxPacket* out)
{
    if (size < layout::kData) return Drop::TooShort;
    out->sequence = data[layout::kSequence];
    out->physical = data[layout::kPhysical];
    const uint8_t net = data[layout::kNet];
    if ((net & 0x80) != 0) return Drop::PortAddress;
    // With the top bit refused above, Net 0x12 and SubUni 0x34 give 0x1234, never more than
    // 0x7FFF.
    out->portAddress = static_cast<uint16_t>((net << 8) | data[layout::kSubUni]);
    out->length = ReadBe16(data + layout::kLength);
    if (out->length < 2 || out->length > kMaxDmx || out->length % 2 != 0) return Drop::Length;
    // The size check at the top keeps this subtraction from wrapping. A length of 512 needs a
    // datagram of at least 530 bytes; extra trailing bytes are accepted.
    if (out->length > size - layout::kData) return Drop::DataTruncated;
    out->data = data + layout::kData;
    return Drop::None;
}

Drop DecodePoll(const uint8_t* data, size_t size, PollPacket* out)
{
    if (size < layout::kPollMin) return Drop::TooShort;
    out->flags = data[layout::kPollFlags];
    out->diagPriority = data[layout::kDiagPriority];
    // Targeted mode needs the range; a short poll from an older sender asks
    // every port.
    out->targeted = (out->flags & kPollTargetedMode) != 0 && size >= layout::kPollTargeted;
    out->targetTop = out->targeted ? ReadBe16(data + layout::kTargetTop) : 0;
    out->targetBottom = out->targeted ? ReadBe16(data + layout::kTargetBottom) : 0;
    return Drop::None;
}

}  // namespace

Drop Decode(const uint8_t* data, size_t size, Packet* out)
{
    if (size < layout::kHeader) return Drop::TooShort;
    if (std::memcmp(data, kId, sizeof kId) != 0) return Drop::Id;
    const uint16_t opCode = ReadLe16(data + layout::kOpCode);
    // Tested before the version because an ArtPollReply carries its IP address at that offset; it
    // is dropped for its OpCode. The OpCode is little-endian, the version big-endian.
    if (opCode != kOpDmx && opCode != kOpPoll && opCode != kOpSync) return Drop::OpCode;
    if (ReadBe16(data + layout::kProtVer) < kProtocolVersion) return Drop::ProtVer;
    switch (opCode) {
    case kOpDmx: out->kind = Kind::Dmx; return DecodeDmx(data, size, &out->dmx);
    case kOpPoll: out->kind = Kind::Poll; return DecodePoll(data, size, &out->poll);
    // Only ArtSync gets here, and it needs 14 bytes, two more than the header already checked.
    default: out->kind = Kind::Sync; return size < layout::kSyncSize ? Drop::TooShort : Drop::None;
    }
}

const char* DropName(Drop drop)
{
    switch (drop) {
    case Drop::None: return "none";
    case Drop::TooShort: return "too short";
    case Drop::Id: return "not Art-Net";
    case Drop::OpCode: return "OpCode not taken";
    case Drop::ProtVer: return "protocol version below 14";
    case Drop::PortAddress: return "Port-Address beyond 15 bits";
    case Drop::Length: return "DMX length odd, 0 or above 512";
    case Drop::DataTruncated: return "DMX length beyond the datagram";
    case Drop::Count: break;
    }
    return "unknown";
}

}  // namespace artnet
}  // namespace bridge
