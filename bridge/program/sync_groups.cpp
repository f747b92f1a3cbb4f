/*
 * Keeps the synchronisation addresses now followed in groups_[0, count_), packed, without
 * duplicates and at most eight. Join adds an address and has Receivers join its group, unless an
 * sACN route is mapped to that universe. LeaveUnnamed later drops the entries no route's merger
 * names, leaving each group through the socket that joined it.
 */
#include "program/sync_groups.h"

#include <boost/asio.hpp>
#include <cstdio>
#include <string>

#include "program/net.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

void SyncGroups::Join(uint16_t syncAddress)
{
    if (syncAddress < sacn::kMinUniverse || syncAddress > sacn::kMaxUniverse) return;
    for (size_t i = 0; i < count_; ++i) {
        if (groups_[i].address == syncAddress) return;
    }
    if (count_ == groups_.size()) {
        if (!full_) {
            std::fprintf(stderr, "vexa bridge: sACN sync %u: not joined, already %zu sync groups\n",
                         static_cast<unsigned>(syncAddress), groups_.size());
        }
        full_ = true;
        return;
    }
    // The entry is listed before the join, so a mapped universe or a failed join stays listed too,
    // and later packets naming it stop at the duplicate check instead of trying again.
    Group& g = groups_[count_++];
    g.address = syncAddress;
    g.joinedOn = nullptr;
    for (const Route& r : routes_.All()) {
        if (r.sacn && r.mapping.universe == syncAddress) return;  // a mapped universe: joined already
    }
    g.joinedOn = receivers_.JoinGroup(syncAddress, "sACN sync " + std::to_string(syncAddress));
}

bool SyncGroups::Named(uint16_t syncAddress) const
{
    for (const Route& r : routes_.All()) {
        if (r.sacn && r.sacn->NamesSync(syncAddress)) return true;
    }
    return false;
}

void SyncGroups::LeaveUnnamed()
{
    for (size_t i = 0; i < count_;) {
        if (Named(groups_[i].address)) {
            ++i;
            continue;
        }
        Leave(groups_[i]);
        // The last entry fills the gap and i stays put, so the moved entry is looked at next.
        groups_[i] = groups_[--count_];
        // With room again, the next overflow is logged anew.
        full_ = false;
    }
}

void SyncGroups::Leave(const Group& g)
{
    // A mapped universe's group must stay joined for its route.
    if (g.joinedOn == nullptr) return;
    error_code e;
    const asio::ip::address_v4 group(sacn::MulticastAddress(g.address));
    g.joinedOn->socket.set_option(asio::ip::multicast::leave_group(group, network_.local), e);
    if (e) {
        std::fprintf(stderr, "vexa bridge: sACN sync %u: cannot leave %s (%s)\n", static_cast<unsigned>(g.address),
                     group.to_string().c_str(), e.message().c_str());
    }
}

}  // namespace program
}  // namespace bridge
