// The router's first look at a datagram: one of a universe or Port-Address
// no route takes is dropped from its header alone and counted as not ours
// (never as malformed, even when its body is damaged: its decode is not
// run); the mapped ones, and every kind of packet that is not data, go
// through the decode and the merges as before. The routes' interfaces are
// made but never started.
#include <gtest/gtest.h>

#include <asio/ip/address_v4.hpp>
#include <functional>
#include <string>

#include "bridge/packet_builder.h"
#include "program/router.h"
#include "program/routes.h"

namespace {

namespace program = bridge::program;
using bridgetest::Bytes;

struct Counts {
    uint64_t sacnNotOurs, sacnMalformed, sacnTaken;
    uint64_t artnetNotOurs, artnetMalformed, artnetTaken, polls;
};

bool operator==(const Counts& a, const Counts& b)
{
    return a.sacnNotOurs == b.sacnNotOurs && a.sacnMalformed == b.sacnMalformed && a.sacnTaken == b.sacnTaken &&
           a.artnetNotOurs == b.artnetNotOurs && a.artnetMalformed == b.artnetMalformed &&
           a.artnetTaken == b.artnetTaken && a.polls == b.polls;
}

std::ostream& operator<<(std::ostream& out, const Counts& c)
{
    return out << "sACN not ours " << c.sacnNotOurs << ", malformed " << c.sacnMalformed << ", taken " << c.sacnTaken
               << "; Art-Net not ours " << c.artnetNotOurs << ", malformed " << c.artnetMalformed << ", taken "
               << c.artnetTaken << ", polls " << c.polls;
}

Bytes Sacn(uint16_t universe, std::function<void(Bytes&)> damage = nullptr)
{
    bridgetest::SacnData d;
    d.universe = universe;
    Bytes b = bridgetest::SacnDataPacket(d);
    if (damage) damage(b);
    return b;
}

Bytes ArtDmx(uint16_t portAddress, std::function<void(Bytes&)> damage = nullptr)
{
    Bytes b = bridgetest::ArtDmxPacket(portAddress, bridgetest::Levels(512));
    if (damage) damage(b);
    return b;
}

TEST(Router, UnmappedDatagramsDroppedFromTheirHeader)
{
    struct Case {
        const char* name;
        bool sacn;  // else Art-Net
        Bytes datagram;
        Counts expected;
    };
    const Case cases[] = {
        {"sACN mapped", true, Sacn(7), {0, 0, 1, 0, 0, 0, 0}},
        {"sACN unmapped", true, Sacn(8), {1, 0, 0, 0, 0, 0, 0}},
        {"sACN highest universe, unmapped", true, Sacn(63999), {1, 0, 0, 0, 0, 0, 0}},
        {"sACN unmapped, DMP layer damaged", true, Sacn(8, [](Bytes& b) { b[117] = 3; }), {1, 0, 0, 0, 0, 0, 0}},
        {"sACN mapped, DMP layer damaged", true, Sacn(7, [](Bytes& b) { b[117] = 3; }), {0, 1, 0, 0, 0, 0, 0}},
        {"sACN universe 0", true, Sacn(0), {0, 1, 0, 0, 0, 0, 0}},
        {"sACN sync packet", true, bridgetest::SacnSyncPacket(1, 1, 8), {0, 0, 0, 0, 0, 0, 0}},
        {"sACN discovery packet", true, bridgetest::SacnDiscoveryPacket(1, "desk", 0, 0, {8}), {0, 0, 0, 0, 0, 0, 0}},
        {"sACN short", true, Bytes(20, 0), {0, 1, 0, 0, 0, 0, 0}},
        {"ArtDmx mapped", false, ArtDmx(0x0011), {0, 0, 0, 0, 0, 1, 0}},
        {"ArtDmx unmapped", false, ArtDmx(0x0012), {0, 0, 0, 1, 0, 0, 0}},
        {"ArtDmx unmapped, odd length",
         false,
         ArtDmx(0x0012, [](Bytes& b) { b[17] = 3, b[16] = 0; }),
         {0, 0, 0, 1, 0, 0, 0}},
        {"ArtDmx mapped, odd length",
         false,
         ArtDmx(0x0011, [](Bytes& b) { b[17] = 3, b[16] = 0; }),
         {0, 0, 0, 0, 1, 0, 0}},
        {"ArtDmx Net top bit", false, ArtDmx(0x0012, [](Bytes& b) { b[15] = 0x80; }), {0, 0, 0, 0, 1, 0, 0}},
        {"ArtPoll", false, bridgetest::ArtPollPacket(), {0, 0, 0, 0, 0, 0, 1}},
        {"ArtSync", false, bridgetest::ArtSyncPacket(), {0, 0, 0, 0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program::BridgeConfig config;
        config.mappings.push_back({program::Protocol::Sacn, 7, "2468", bridge::merge::MergeMode::Htp});
        config.mappings.push_back({program::Protocol::Artnet, 0x0011, "2469", bridge::merge::MergeMode::Htp});
        program::Routes routes(config);
        routes.MakeRoutes();
        program::Router router(routes);
        uint64_t polls = 0;
        router.HandPollsTo([&polls](const bridge::artnet::PollPacket&, const asio::ip::udp::endpoint&) { ++polls; });
        router.HandSyncNamesTo([](uint16_t) {});
        const asio::ip::udp::endpoint from(asio::ip::address_v4::loopback(), 6454);
        if (c.sacn) {
            router.OnSacn(c.datagram.data(), c.datagram.size());
        } else {
            router.OnArtnet(c.datagram.data(), c.datagram.size(), from);
        }
        const program::RouterCounters& k = router.Counters();
        const Counts got{k.sacnNotOurs,
                         k.sacnMalformed,
                         routes.All()[0].sacn->Counters().packets,
                         k.artnetNotOurs,
                         k.artnetMalformed,
                         routes.All()[1].artnet->Counters().packets,
                         polls};
        EXPECT_EQ(c.expected, got);
    }
}

}  // namespace
