// Art-Net 4 packets the bridge takes in (ArtDmx, ArtPoll, ArtSync) in their
// checked form, the reasons a datagram is dropped, and the packets it sends
// (ArtPollReply, ArtDmx). Decoding never allocates: an ArtDmx's slots point
// into the datagram it came from.
#pragma once
#include <cstddef>
#include <cstdint>

namespace bridge {
namespace artnet {

constexpr uint16_t kPort = 6454;
constexpr uint8_t kProtocolVersion = 14;
constexpr uint16_t kMaxPortAddress = 0x7FFF;
constexpr size_t kMaxDmx = 512;

constexpr uint16_t kOpPoll = 0x2000;
constexpr uint16_t kOpPollReply = 0x2100;
constexpr uint16_t kOpDmx = 0x5000;
constexpr uint16_t kOpSync = 0x5200;

namespace layout {
constexpr size_t kOpCode = 8;
constexpr size_t kProtVer = 10;
constexpr size_t kHeader = 12;  // ID, OpCode, ProtVer
// ArtDmx
constexpr size_t kSequence = 12;
constexpr size_t kPhysical = 13;
constexpr size_t kSubUni = 14;
constexpr size_t kNet = 15;
constexpr size_t kLength = 16;
constexpr size_t kData = 18;
// ArtPoll
constexpr size_t kPollFlags = 12;
constexpr size_t kDiagPriority = 13;
constexpr size_t kTargetTop = 14;
constexpr size_t kTargetBottom = 16;
constexpr size_t kPollMin = 14;
constexpr size_t kPollTargeted = 18;
// ArtSync
constexpr size_t kSyncSize = 14;
// ArtPollReply
constexpr size_t kPollReplySize = 239;
}  // namespace layout

// ArtPoll flags
constexpr uint8_t kPollTargetedMode = 0x20;

// Why a datagram was dropped; counted per reason.
enum class Drop : uint8_t {
    None = 0,
    TooShort,       // shorter than the header or the OpCode's fixed part
    Id,             // not "Art-Net\0"
    OpCode,         // an OpCode the bridge does not take
    ProtVer,        // protocol version below 14
    PortAddress,    // the top bit of Net set (the Port-Address has 15 bits)
    Length,         // ArtDmx length odd, 0 or above 512
    DataTruncated,  // ArtDmx length beyond the datagram
    Count,
};

const char* DropName(Drop drop);

enum class Kind : uint8_t { Dmx, Poll, Sync };

struct DmxPacket {
    uint8_t sequence = 0;  // 0: the sender does not number its packets
    uint8_t physical = 0;
    uint16_t portAddress = 0;  // Net (7 bits), Sub-Net (4), Universe (4)
    const uint8_t* data = nullptr;
    uint16_t length = 0;  // 2 to 512, even
};

struct PollPacket {
    uint8_t flags = 0;
    uint8_t diagPriority = 0;
    bool targeted = false;  // only ports within [targetBottom, targetTop] answer
    uint16_t targetTop = 0;
    uint16_t targetBottom = 0;
};

struct Packet {
    Kind kind = Kind::Dmx;
    DmxPacket dmx;
    PollPacket poll;
};

// Decodes one datagram. Reads nothing outside data[0, size).
Drop Decode(const uint8_t* data, size_t size, Packet* out);

// An ArtDmx's Port-Address from its fixed header alone, for a datagram of a
// Port-Address no route takes to be dropped without decoding it: true when
// the datagram holds the ArtDmx header (ID, OpCode 0x5000, protocol version
// 14 or above, Sequence to Length) and the top bit of Net is clear; then
// `portAddress` holds the 15 bits. False for everything else (ArtPoll,
// ArtSync, other OpCodes, a short or damaged header), which goes on to
// Decode. Whatever Decode takes as an ArtDmx peeks true with the same
// Port-Address; what peeks true may still be dropped by Decode (its length
// and data are not looked at). Reads nothing outside data[0, size).
bool PeekPortAddress(const uint8_t* data, size_t size, uint16_t* portAddress);

// An ArtPollReply for one mapped port of the node (one reply per port, told
// apart by bindIndex).
struct PollReplyInfo {
    uint8_t ip[4] = {};
    uint8_t mac[6] = {};
    uint8_t bindIndex = 1;  // 1 for the first port
    uint16_t portAddress = 0;
    const char* shortName = "";  // cut at 17 bytes
    const char* longName = "";   // cut at 63 bytes
    const char* nodeReport = "";
    bool output = true;         // the port drives a DMX512 line
    bool input = false;         // the port sends what its line receives
    bool outputActive = false;  // data is being output now
    bool merging = false;
    bool mergeLtp = false;
    bool outputFromSacn = false;
};

// Returns the reply's size, or 0 when the buffer is too small.
size_t EncodePollReply(const PollReplyInfo& info, uint8_t* out, size_t capacity);

// An ArtDmx of `length` slots (padded with one 0 to an even length); 0 when
// the buffer is too small or an argument is out of range.
size_t EncodeDmx(uint16_t portAddress, uint8_t sequence, uint8_t physical, const uint8_t* data, size_t length,
                 uint8_t* out, size_t capacity);

inline uint8_t NetOf(uint16_t portAddress) { return static_cast<uint8_t>((portAddress >> 8) & 0x7F); }
inline uint8_t SubNetOf(uint16_t portAddress) { return static_cast<uint8_t>((portAddress >> 4) & 0x0F); }
inline uint8_t UniverseOf(uint16_t portAddress) { return static_cast<uint8_t>(portAddress & 0x0F); }
inline uint16_t PortAddress(uint8_t net, uint8_t subNet, uint8_t universe)
{
    return static_cast<uint16_t>(((net & 0x7F) << 8) | ((subNet & 0x0F) << 4) | (universe & 0x0F));
}

}  // namespace artnet
}  // namespace bridge
