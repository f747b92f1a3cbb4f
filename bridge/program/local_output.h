// One interface's output when the console is there: the network's merge (if
// any), then the console's local layer, then the blackout (LocalLayer::Apply)
// give the frame the interface is offered. Run on the I/O thread only, by
// the router for a merge and by the console's model for a layer or blackout
// change; without a console nothing of it exists and the router offers its
// merges as they are.
//
// With nothing held and no blackout the merge goes out unchanged and a loss
// of its sources is handed on (SourcesGone), as without a console. While the
// layer holds slots or the blackout is on, the local values keep going when
// the network has none: the link is not told that its sources are gone.
#pragma once
#include "common/frame.h"
#include "console/local_layer.h"
#include "program/interface_link.h"

namespace bridge {
namespace program {

struct LocalOutput {
    InterfaceLink* link = nullptr;
    const bool* blackout = nullptr;  // the console's, shared by every interface
    console::LocalLayer layer;
    Frame out;              // the frame offered last: what goes out now
    bool changed = false;   // the layer or the blackout changed since `out`
    bool localOut = false;  // `out` holds local values or the blackout
    bool gone = true;       // SourcesGone told, nothing offered since
};

// Offers `o`'s frame over `network` (size 0: the network has none). False
// when the link could not take it (busy): it is to be offered again, anew,
// once the link is ready.
bool ForwardLocal(LocalOutput& o, const Frame& network);

}  // namespace program
}  // namespace bridge
