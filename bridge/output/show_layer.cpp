/*
 * Lays a show's frame over the network's merged one in a single pass, deciding each slot from the
 * arguments alone, with no state kept between calls.
 */
#include "output/show_layer.h"

#include <algorithm>
#include <cstring>

namespace bridge {
namespace output {

void LayShow(const NetworkLook& network, const Frame& show, uint8_t showPriority, Frame* out)
{
    const Frame& net = *network.frame;
    const uint16_t size = std::max(net.size, show.size);
    out->size = size;
    if (size == 0) return;
    out->bytes[0] = 0;
    for (uint16_t i = 1; i < size; ++i) {
        const bool driven = i < net.size;
        const bool shown = i < show.size;
        const uint8_t priority =
            !driven ? 0 : (network.slotPriorities != nullptr ? network.slotPriorities[i - 1] : network.flatPriority);
        const uint8_t netLevel = driven ? net.bytes[i] : 0;
        const uint8_t showLevel = shown ? show.bytes[i] : 0;
        // A slot past the network's frame goes to the show even at show priority 0: with net.size
        // 3 and show.size 5, bytes 3 and 4 are the show's.
        const bool showWins = shown && (!driven || showPriority > priority);
        const bool merged = shown && driven && showPriority == priority;
        out->bytes[i] = showWins ? showLevel : merged ? std::max(netLevel, showLevel) : netLevel;
    }
}

}  // namespace output
}  // namespace bridge
