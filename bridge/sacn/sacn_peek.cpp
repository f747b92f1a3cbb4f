// A data packet's universe read from its fixed offsets: the checks that keep
// another kind of packet, or a short one, from being read as a data packet,
// and nothing more.
#include <cstring>

#include "common/bytes.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace sacn {

namespace {

// Preamble size, postamble size and the ACN packet identifier.
constexpr uint8_t kRootPrefix[16] = {0x00, 0x10, 0x00, 0x00, 0x41, 0x53, 0x43, 0x2d,
                                     0x45, 0x31, 0x2e, 0x31, 0x37, 0x00, 0x00, 0x00};

}  // namespace

bool PeekUniverse(const uint8_t* data, size_t size, uint16_t* universe)
{
    if (size < layout::kDataMin || size > layout::kDataMax) return false;
    if (std::memcmp(data, kRootPrefix, sizeof kRootPrefix) != 0) return false;
    if (ReadBe32(data + layout::kRootVector) != kVectorRootData) return false;
    if (ReadBe32(data + layout::kFramingVector) != kVectorFramingData) return false;
    const uint16_t value = ReadBe16(data + layout::kUniverse);
    if (value < kMinUniverse || value > kMaxUniverse) return false;
    *universe = value;
    return true;
}

}  // namespace sacn
}  // namespace bridge
