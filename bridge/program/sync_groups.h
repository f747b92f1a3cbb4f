// The multicast groups of the sACN synchronisation universes that sources
// name: a synchronisation packet goes to its own universe's group, which the
// bridge joins when a data packet of a mapped universe first names it, and
// leaves once no source names it (a few at a time: a source naming more is
// not followed, and that is logged once while the list is full; only
// addresses that are universes, 1-63999).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>

#include "program/network_setup.h"
#include "program/receivers.h"
#include "program/routes.h"

namespace bridge {
namespace program {

class SyncGroups {
public:
    SyncGroups(const Routes& routes, Receivers& receivers, const NetworkSetup& network)
        : routes_(routes), receivers_(receivers), network_(network)
    {
    }

    // Called for every data packet the merge took that names `syncAddress`:
    // the short list is looked at first.
    void Join(uint16_t syncAddress);
    // After the mergers' loss timers: the groups of sync universes that no
    // source names any more (lost, ended, or moved to another) are left, so
    // that a long run never fills the short list with stale ones.
    void LeaveUnnamed();

private:
    // A synchronisation universe a source names, and the socket that joined
    // its group for it.
    struct Group {
        uint16_t address = 0;
        SacnReceiver* joinedOn = nullptr;  // none: a mapped universe's group, or the join failed
    };

    bool Named(uint16_t syncAddress) const;
    void Leave(const Group& g);

    const Routes& routes_;
    Receivers& receivers_;
    const NetworkSetup& network_;
    std::array<Group, 8> groups_{};  // sync universes sources name now
    size_t count_ = 0;
    bool full_ = false;
};

}  // namespace program
}  // namespace bridge
