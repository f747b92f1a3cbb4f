// What the bridge sees on the network, for the console's network page: the
// sACN sources by CID (name, address, the universes of their data packets
// and of their universe discovery, the priority of their latest data
// packet) and the Art-Net senders by address (the Port-Addresses of their
// ArtDmx). The router notes every data packet and ArtDmx it receives, the
// ones of universes no route takes included, from their header alone.
//
// Bounded: so many sources, senders and universes each (NetworkSeenLimits);
// a new one takes the place of the one seen least recently, and whatever is
// not seen for `forgetAfter` is forgotten. A universe already noted is noted
// again only after `noteEvery`, so a note costs two hash probes and nothing
// is allocated once every slot has been used. Pure: the time comes in, no
// sockets; called on the bridge's event loop only.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "common/frame.h"
#include "console/console_model.h"
#include "program/seen_slots.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

struct NetworkSeenLimits {
    size_t sources = 256;    // sACN sources (1 to 32767)
    size_t senders = 256;    // Art-Net senders (1 to 32767)
    size_t universes = 512;  // universes of each source or sender (1 to 32767)
    Millis forgetAfter = 30000;
    Millis noteEvery = 250;
};

class NetworkSeen {
public:
    explicit NetworkSeen(const NetworkSeenLimits& limits = NetworkSeenLimits());

    // An sACN data packet that sacn::PeekUniverse took (its fixed header is
    // there, whatever its body), from IPv4 address `ip` (host order; 0 when
    // unknown): its CID, source name and priority are read from the header.
    // A name that is not well-formed UTF-8 is kept mended (each bad byte
    // U+FFFD).
    void OnSacnData(const uint8_t* datagram, uint16_t universe, uint32_t ip, Millis now);
    // A universe discovery packet: its source, its name and the universes it
    // lists.
    void OnSacnDiscovery(const sacn::DiscoveryPacket& packet, uint32_t ip, Millis now);
    // An ArtDmx that artnet::PeekPortAddress took, from `ip` (0: not IPv4,
    // not noted).
    void OnArtDmx(uint32_t ip, uint16_t portAddress, Millis now);

    // Forgets the sources, senders and universes not seen for forgetAfter.
    // Cheap when nothing is to go: the router runs it at every tick.
    void Forget(Millis now);

    // Everything seen within forgetAfter before `now`: sources by name (then
    // CID), senders by address, universes ascending; last seen as
    // milliseconds before `now`.
    void Fill(Millis now, console::NetworkView* view) const;
    console::NetworkView View(Millis now) const
    {
        console::NetworkView view;
        Fill(now, &view);
        return view;
    }

    // The priority of the latest data packet noted from `cid`; false when
    // none was (a source known by its discovery alone, or not known).
    bool Priority(const sacn::Cid& cid, uint8_t* priority) const;

private:
    using Universes = SeenSlots<uint16_t>;

    struct Source {
        char name[sacn::kNameTextBytes] = {};
        uint32_t ip = 0;
        uint8_t priority = 0;
        bool sentData = false;
    };

    int NoteSource(const sacn::Cid& cid, Millis now, bool* refresh);
    int NoteSender(uint32_t ip, Millis now);
    // Notes `universe` in `table`, made for its slot on first use.
    void NoteUniverse(std::unique_ptr<Universes>& table, uint16_t universe, Millis now);
    bool Due(Millis seen, Millis now) const { return now < seen || now - seen >= limits_.noteEvery; }
    bool Fresh(Millis seen, Millis now) const { return now < seen || now - seen <= limits_.forgetAfter; }

    NetworkSeenLimits limits_;
    SeenSlots<sacn::Cid> sources_;
    std::vector<Source> sourceInfo_;
    std::vector<std::unique_ptr<Universes>> sourceUniverses_;
    SeenSlots<uint32_t> senders_;
    std::vector<std::unique_ptr<Universes>> senderUniverses_;
};

}  // namespace program
}  // namespace bridge
