// A show played as one more source of a universe, merged with the network's
// merge as sACN merges its sources: slot by slot the higher priority wins,
// equal priorities take the higher level. A show at 99 therefore gives way
// to a console at sACN's default 100 and is back when the console leaves,
// with no fade: the same as between two sources on the network. Pure.
#pragma once
#include <cstdint>

#include "common/frame.h"

namespace bridge {
namespace output {

// What the network drives: its merged frame (size 0: no source) and the
// priority that won each slot (slot 1 first; null: every slot it drives at
// `flatPriority`, as for Art-Net, whose senders have no priority).
struct NetworkLook {
    const Frame* frame = nullptr;
    const uint8_t* slotPriorities = nullptr;
    uint8_t flatPriority = 100;
};

// The priority an Art-Net sender counts as against a show: sACN's default.
constexpr uint8_t kArtnetPriority = 100;

// `show` (size 0: nothing yet) at `showPriority` over `network` into `out`.
// A slot the network does not drive (beyond its frame, or won at priority 0
// by no source) is the show's. Out's size is the larger of the two; size 0
// when neither has a frame. Start code 0.
void LayShow(const NetworkLook& network, const Frame& show, uint8_t showPriority, Frame* out);

}  // namespace output
}  // namespace bridge
