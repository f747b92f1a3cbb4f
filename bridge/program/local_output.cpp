#include "program/local_output.h"

#include <cstring>

namespace bridge {
namespace program {

namespace {

// The layer was released with no network frame to fall back to: its slots
// go to 0 before the link is told that nothing is left, so that the hold
// policy keeps zeros rather than the last local values.
bool OfferReleased(LocalOutput& o)
{
    if (!o.localOut || o.out.size == 0) return true;
    std::memset(o.out.bytes, 0, o.out.size);
    if (!o.link->Offer(o.out)) return false;
    o.localOut = false;
    return true;
}

}  // namespace

bool ForwardLocal(LocalOutput& o, const Frame& network)
{
    const bool local = o.layer.Held() != 0 || *o.blackout;
    if (local) {
        o.layer.Apply(network, *o.blackout, &o.out);
        if (!o.link->Offer(o.out)) return false;
        o.localOut = true;
        o.gone = false;
    } else if (network.size != 0) {
        if (!o.link->Offer(network)) return false;
        o.out = network;
        o.localOut = false;
        o.gone = false;
    } else {
        if (!OfferReleased(o)) return false;
        if (!o.gone) {
            o.gone = true;
            o.link->SourcesGone();
        }
    }
    o.changed = false;
    return true;
}

}  // namespace program
}  // namespace bridge
