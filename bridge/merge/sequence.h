// The sACN sequence rule: with the difference new - last accepted taken as a
// signed 8-bit number, 0 down to -19 is a late or repeated packet and is
// dropped; -20 or further back is a sender that started again, and is taken.
#pragma once
#include <cstdint>

namespace bridge {
namespace merge {

inline bool SequenceInOrder(uint8_t lastAccepted, uint8_t received)
{
    const int diff = static_cast<int8_t>(static_cast<uint8_t>(received - lastAccepted));
    return diff > 0 || diff <= -20;
}

}  // namespace merge
}  // namespace bridge
