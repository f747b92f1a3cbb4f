// The router's first look at a datagram: one of a universe or Port-Address
// no route takes is dropped from its header alone and counted as not ours
// (never as malformed, even when its body is damaged: its decode is not
// run); the mapped ones, and every kind of packet that is not data, go
// through the decode and the merges as before. The routes' interfaces are
// made but never started.
#include <gtest/gtest.h>

#include <boost/asio/ip/address_v4.hpp>
#include <functional>
#include <string>

#include "bridge/packet_builder.h"
#include "program/router.h"
#include "program/routes.h"

namespace {

namespace program = bridge::program;
namespace asio = boost::asio;
using bridgetest::Bytes;

// The order of the fields matters, as the cases fill them by position: {1, 0, 0, 0, 0, 0, 0} is
// one sACN packet not ours, and a last 1 is one poll. "Taken" is the packet count of the route's
// own merger, not a counter of the router.
struct Counts {
    uint64_t sacnNotOurs, sacnMalformed, sacnTaken;
    uint64_t artnetNotOurs, artnetMalformed, artnetTaken, polls;
};

// Compares all seven counts, so a datagram that is counted rightly but also in a second place
// still fails its case.
bool operator==(const Counts& a, const Counts& b)
{
    return a.sacnNotOurs == b.sacnNotOurs && a.sacnMalformed == b.sacnMalformed && a.sacnTaken == b.sacnTaken &&
           a.artnetNotOurs == b.artnetNotOurs && a.artnetMalformed == b.artnetMalformed &&
           a.artnetTaken == b.artnetTaken && a.polls == b.polls;
}

// Lets a failed EXPECT_EQ print the counts by name; it sits in the namespace of Counts so that
// gtest finds it by argument-dependent lookup.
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

// The damage is done to the finished packet, so a case can give it a length or address byte that
// the builder was not asked for.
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
    // The same damage is sent to a mapped and an unmapped address to show which check comes first:
    // byte 117 set to 3 is malformed on universe 7 but merely not ours on universe 8. For ArtDmx,
    // bytes 16 and 17 are the length, high byte first, so 0 and 3 make an odd length of 3.
    // Universe 0 and a set top bit of Net are no valid addresses, and count as malformed rather
    // than not ours.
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
        // Everything is made anew for each case, so the expected counts are those of a single
        // datagram.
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
        // The routes stand in the order of the mappings, so index 0 is the sACN one and index 1
        // the Art-Net one; swapping the mappings above would break these reads. Packets count as
        // taken on receipt, with no Flush needed.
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

namespace {

// Eight sources' packets of one universe received together (one receive
// batch, between two frames the interface takes): one flush asked for, one
// merge and one frame offered, the frame a merge per packet ends with.
TEST(Router, PacketsOfOneTurnMergedAndOfferedOnce)
{
    // `offered` is 1 in both cases: the number of frames offered must not grow with the number of
    // packets.
    struct Case {
        const char* name;
        size_t sources;
        uint64_t offered;
    };
    const Case cases[] = {
        {"one source", 1, 1},
        {"eight sources", 8, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program::BridgeConfig config;
        config.mappings.push_back({program::Protocol::Sacn, 7, "2468", bridge::merge::MergeMode::Htp});
        program::Routes routes(config);
        routes.MakeRoutes();
        program::Router router(routes);
        router.HandSyncNamesTo([](uint16_t) {});
        int asked = 0;
        // The handler only counts and does not flush, so the state between the last packet and the
        // flush can be looked at. In the bridge's place, this test calls Flush itself.
        router.HandFlushRequestsTo([&asked] { ++asked; });
        // A second merger outside the router is fed the same packets and asked for its output
        // after each one. Its last frame is the measure for the router's single merge.
        bridge::merge::SacnMerger perPacket(7);
        for (size_t i = 0; i < c.sources; ++i) {
            bridgetest::SacnData d;
            d.universe = 7;
            // A CID of its own makes each packet a separate source, which is also why they can all
            // carry sequence 1.
            d.cid = static_cast<uint8_t>(0x20 + i);
            // The priorities run 100, 101, 102 and round again, so with eight sources the highest,
            // 102, belongs to i = 2 and i = 5. By sACN's priority rule those two decide the frame,
            // neither of them first or last to arrive, so a merge that simply kept the newest
            // packet would be caught.
            d.priority = static_cast<uint8_t>(100 + (i % 3));
            d.sequence = 1;
            d.slots = bridgetest::Levels(512, static_cast<uint8_t>(31 * i));
            const Bytes b = bridgetest::SacnDataPacket(d);
            router.OnSacn(b.data(), b.size());
            bridge::sacn::Packet p;
            ASSERT_EQ(bridge::sacn::Drop::None, bridge::sacn::Decode(b.data(), b.size(), &p));
            perPacket.OnData(p.data, 0);
            (void)perPacket.OutputSerial();
        }
        program::Route& r = routes.All()[0];
        // The first packet asks for a flush and the other seven must not ask again while it is
        // outstanding.
        EXPECT_EQ(1, asked);
        // Due is asked before the merger's counters or output are read, because it does not itself
        // cause a merge and those reads can.
        EXPECT_TRUE(r.sacn->Due()) << "no merge before the flush";
        EXPECT_EQ(0u, r.link->Status().slot.offered);
        router.Flush();
        // One merge covers the whole batch, whether it held one packet or eight.
        EXPECT_EQ(1u, r.sacn->Counters().frames);
        EXPECT_EQ(c.offered, r.link->Status().slot.offered);
        const bridge::Frame& got = r.sacn->Output();
        const bridge::Frame& want = perPacket.Output();
        ASSERT_EQ(want.size, got.size);
        EXPECT_EQ(Bytes(want.bytes, want.bytes + want.size), Bytes(got.bytes, got.bytes + got.size));
        // A flush with no packet since the last one must not offer the same frame again.
        router.Flush();
        EXPECT_EQ(c.offered, r.link->Status().slot.offered) << "nothing new";
    }
}

}  // namespace
