/*
 * Builds the bridge's outgoing ArtPollReply and ArtDmx datagrams in a buffer the caller supplies.
 * Both encoders check their arguments before the first write, so a return of 0 leaves the buffer
 * untouched; otherwise they return the number of bytes to send. They share the header writer,
 * which covers only the ID and OpCode, because the two layouts differ from offset 10 on.
 */
#include <cstring>

#include "artnet/artnet_packet.h"
#include "common/bytes.h"

namespace bridge {
namespace artnet {

namespace {

constexpr uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

// Offsets of the ArtPollReply fields the bridge fills.
namespace reply {
constexpr size_t kIp = 10;
constexpr size_t kPort = 14;
constexpr size_t kVersInfo = 16;
constexpr size_t kNetSwitch = 18;
constexpr size_t kSubSwitch = 19;
constexpr size_t kStatus1 = 23;
constexpr size_t kShortName = 26;
constexpr size_t kLongName = 44;
constexpr size_t kNodeReport = 108;
constexpr size_t kNumPorts = 172;
// This field and the four after it are spaced four bytes apart, one byte per port. A reply
// describes a single port, so only the first byte of each is written.
constexpr size_t kPortTypes = 174;
constexpr size_t kGoodInput = 178;
constexpr size_t kGoodOutputA = 182;
constexpr size_t kSwIn = 186;
constexpr size_t kSwOut = 190;
constexpr size_t kStyle = 200;
constexpr size_t kMac = 201;
constexpr size_t kBindIp = 207;
constexpr size_t kBindIndex = 211;
constexpr size_t kStatus2 = 212;
constexpr size_t kGoodOutputB = 213;
}  // namespace reply

constexpr uint8_t kPortTypeOutput = 0x80;
constexpr uint8_t kPortTypeInput = 0x40;
constexpr uint8_t kGoodOutputData = 0x80;
constexpr uint8_t kGoodOutputMerging = 0x08;
constexpr uint8_t kGoodOutputLtp = 0x02;
constexpr uint8_t kGoodOutputSacn = 0x01;
constexpr uint8_t kGoodInputDisabled = 0x08;
constexpr uint8_t kGoodOutputBRdmDisabled = 0x80;
constexpr uint8_t kGoodOutputBContinuous = 0x40;
constexpr uint8_t kStatus1Normal = 0xD0;   // indicators normal, addresses set from the network
constexpr uint8_t kStatus2Ports15 = 0x08;  // 15-bit Port-Address

void WriteHeader(uint8_t* out, uint16_t opCode)
{
    std::memcpy(out, kId, sizeof kId);
    WriteLe16(out + layout::kOpCode, opCode);
}

void WriteText(const char* text, uint8_t* field, size_t fieldSize)
{
    // The field is NUL-filled: the text keeps its last byte free as terminator.
    std::memset(field, 0, fieldSize);
    // A null text leaves the field all zero. Stopping one byte early means an 18-byte field takes
    // at most 17 characters, cut without regard to multi-byte characters.
    for (size_t i = 0; text != nullptr && i + 1 < fieldSize && text[i] != '\0'; ++i) {
        field[i] = static_cast<uint8_t>(text[i]);
    }
}

}  // namespace

size_t EncodePollReply(const PollReplyInfo& info, uint8_t* out, size_t capacity)
{
    if (capacity < layout::kPollReplySize || info.portAddress > kMaxPortAddress) return 0;
    // Clears all 239 bytes first, so that fields not set below go out as zero rather than as old
    // buffer contents.
    std::memset(out, 0, layout::kPollReplySize);
    WriteHeader(out, kOpPollReply);
    std::memcpy(out + reply::kIp, info.ip, 4);
    // The port number is little-endian, unlike the other 16-bit fields of the reply.
    WriteLe16(out + reply::kPort, kPort);
    WriteBe16(out + reply::kVersInfo, 1);
    // The address is spread over three fields: 0x1234 gives Net 0x12, Sub-Net 3 and, in the switch
    // fields further down, Universe 4.
    out[reply::kNetSwitch] = NetOf(info.portAddress);
    out[reply::kSubSwitch] = SubNetOf(info.portAddress);
    out[reply::kStatus1] = kStatus1Normal;
    WriteText(info.shortName, out + reply::kShortName, 18);
    WriteText(info.longName, out + reply::kLongName, 64);
    WriteText(info.nodeReport, out + reply::kNodeReport, 64);
    WriteBe16(out + reply::kNumPorts, 1);
    out[reply::kPortTypes] =
        static_cast<uint8_t>((info.output ? kPortTypeOutput : 0) | (info.input ? kPortTypeInput : 0));
    out[reply::kGoodInput] = info.input ? 0 : kGoodInputDisabled;
    uint8_t good = 0;
    if (info.outputActive) good |= kGoodOutputData;
    if (info.merging) good |= kGoodOutputMerging;
    if (info.mergeLtp) good |= kGoodOutputLtp;
    if (info.outputFromSacn) good |= kGoodOutputSacn;
    // A port without an output reports no output flags, whatever the merge and activity fields of
    // info say.
    out[reply::kGoodOutputA] = info.output ? good : 0;
    out[reply::kSwIn] = UniverseOf(info.portAddress);
    out[reply::kSwOut] = UniverseOf(info.portAddress);
    std::memcpy(out + reply::kMac, info.mac, 6);
    std::memcpy(out + reply::kBindIp, info.ip, 4);
    out[reply::kBindIndex] = info.bindIndex;
    out[reply::kStatus2] = kStatus2Ports15;
    out[reply::kGoodOutputB] = kGoodOutputBRdmDisabled | kGoodOutputBContinuous;
    out[reply::kStyle] = 0;  // a node
    return layout::kPollReplySize;
}

size_t EncodeDmx(uint16_t portAddress, uint8_t sequence, uint8_t physical, const uint8_t* data, size_t length,
                 uint8_t* out, size_t capacity)
{
    // Rounds up to an even count of at least 2, the lengths DecodeDmx accepts: 0 and 1 become 2,
    // 511 becomes 512.
    const size_t padded = length < 2 ? 2 : length + (length % 2);
    const size_t size = layout::kData + padded;
    // The limit is tested on the unpadded length, so a huge value that wrapped in the rounding
    // above is still refused. Null data is allowed only with length 0.
    if (length > kMaxDmx || portAddress > kMaxPortAddress || size > capacity || (length != 0 && data == nullptr)) {
        return 0;
    }
    WriteHeader(out, kOpDmx);
    WriteBe16(out + layout::kProtVer, kProtocolVersion);
    out[layout::kSequence] = sequence;
    out[layout::kPhysical] = physical;
    out[layout::kSubUni] = static_cast<uint8_t>(portAddress & 0xFF);
    out[layout::kNet] = static_cast<uint8_t>(portAddress >> 8);
    // The padded length is sent, so the receiver counts the padding byte as a slot.
    WriteBe16(out + layout::kLength, static_cast<uint16_t>(padded));
    // Zeroing before the copy supplies the padding, and two zero slots when length is 0. The
    // source must not overlap the output buffer, since this would clear it before it is read.
    std::memset(out + layout::kData, 0, padded);
    if (length != 0) std::memcpy(out + layout::kData, data, length);
    return size;
}

}  // namespace artnet
}  // namespace bridge
