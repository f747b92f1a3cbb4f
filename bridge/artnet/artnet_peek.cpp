// An ArtDmx's Port-Address read from its fixed offsets: the checks that keep
// another OpCode, or a short header, from being read as an ArtDmx, and
// nothing more.
#include <cstring>

#include "artnet/artnet_packet.h"
#include "common/bytes.h"

namespace bridge {
namespace artnet {

namespace {

constexpr uint8_t kId[8] = {'A', 'r', 't', '-', 'N', 'e', 't', 0};

}  // namespace

bool PeekPortAddress(const uint8_t* data, size_t size, uint16_t* portAddress)
{
    if (size < layout::kData) return false;
    if (std::memcmp(data, kId, sizeof kId) != 0) return false;
    if (ReadLe16(data + layout::kOpCode) != kOpDmx) return false;
    if (ReadBe16(data + layout::kProtVer) < kProtocolVersion) return false;
    const uint8_t net = data[layout::kNet];
    if ((net & 0x80) != 0) return false;
    *portAddress = static_cast<uint16_t>((net << 8) | data[layout::kSubUni]);
    return true;
}

}  // namespace artnet
}  // namespace bridge
