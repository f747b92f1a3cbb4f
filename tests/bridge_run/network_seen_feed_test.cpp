// The network table fed by the bridge: with the console, the router notes
// every sACN data packet and ArtDmx it receives, of a mapped universe or not
// (those still dropped from their header alone), and every universe
// discovery packet; without it, nothing. The receivers take sACN's universe
// discovery only with the console (in a private network namespace; root,
// skipped otherwise).
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/multicast.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstring>
#include <functional>
#include <sstream>
#include <string>

#include "artnet/artnet_packet.h"
#include "bridge/packet_builder.h"
#include "private_network.h"
#include "program/interface_link.h"
#include "program/network_seen.h"
#include "program/receivers.h"
#include "program/router.h"
#include "program/routes.h"
#include "sacn/sacn_packet.h"

namespace {

namespace program = bridge::program;
namespace asio = boost::asio;
using asio::ip::udp;
using bridgetest::Bytes;

// Builds a data packet from the source named "desk", the name the expected views show. `damage`
// runs on the finished bytes, after the builder has filled in its lengths and headers, so a case
// can spoil one field and leave the rest valid.
Bytes Sacn(uint16_t universe, std::function<void(Bytes&)> damage = nullptr)
{
    bridgetest::SacnData d;
    d.universe = universe;
    d.name = "desk";
    Bytes b = bridgetest::SacnDataPacket(d);
    if (damage) damage(b);
    return b;
}

// Carries 512 levels, a full universe, so the address is the one thing that sets the ArtDmx cases
// apart.
Bytes ArtDmx(uint16_t portAddress) { return bridgetest::ArtDmxPacket(portAddress, bridgetest::Levels(512)); }

// The view as "sacn NAME IP [u,...]" and "artnet IP [...]" lines.
std::string Text(const bridge::console::NetworkView& v)
{
    std::ostringstream out;
    for (const auto& s : v.sacnSources) {
        out << "sacn " << s.name << " " << s.ip << " [";
        for (size_t i = 0; i < s.universes.size(); ++i) out << (i ? "," : "") << s.universes[i];
        out << "]\n";
    }
    for (const auto& a : v.artnetSenders) {
        out << "artnet " << a.ip << " [";
        for (size_t i = 0; i < a.universes.size(); ++i) out << (i ? "," : "") << a.universes[i];
        out << "]\n";
    }
    return out.str();
}

// One universe of each protocol is mapped, so sACN 8 and ArtDmx 0x0123 find no route. The views
// show a Port-Address as Net:Sub-Net:Universe, the high byte and then one nibble each: 0x0011 is
// 0:1:1 and 0x0123 is 1:2:3.
program::BridgeConfig TwoMappings()
{
    program::BridgeConfig config;
    config.mappings.push_back({program::Protocol::Sacn, 7, "2468", bridge::merge::MergeMode::Htp});
    config.mappings.push_back({program::Protocol::Artnet, 0x0011, "2469", bridge::merge::MergeMode::Htp});
    return config;
}

TEST(NetworkSeenFeed, RouterNotesWhatItReceivesMappedOrNot)
{
    struct Case {
        const char* name;
        bool sacn;  // else Art-Net
        Bytes datagram;
        const char* view;
        uint64_t notOurs;  // sACN's or Art-Net's, as without the table
    };
    // An unmapped packet is expected both in the view and in the not-ours count, since being noted
    // does not make it taken. Sync, universe 0, ArtPoll and ArtSync leave both alone: they are
    // neither noted nor counted as not ours.
    const Case cases[] = {
        {"sACN mapped", true, Sacn(7), "sacn desk 192.168.1.20 [7]\n", 0},
        {"sACN unmapped", true, Sacn(8), "sacn desk 192.168.1.20 [8]\n", 1},
        {"sACN unmapped, DMP layer damaged: its header is seen", true, Sacn(8, [](Bytes& b) { b[117] = 3; }),
         "sacn desk 192.168.1.20 [8]\n", 1},
        {"sACN universe discovery", true, bridgetest::SacnDiscoveryPacket(1, "far desk", 0, 0, {7, 8, 900}),
         "sacn far desk 192.168.1.20 [7,8,900]\n", 0},
        {"sACN discovery damaged", true,
         [] {
             // Byte 114 lies in the universe discovery layer, behind the headers that mark the
             // packet as a discovery. The damage is thus found only when that layer is read, and
             // the listed universe 7 must not reach the table.
             Bytes b = bridgetest::SacnDiscoveryPacket(1, "far desk", 0, 0, {7});
             b[114] = 9;
             return b;
         }(),
         "", 0},
        {"sACN sync packet", true, bridgetest::SacnSyncPacket(1, 1, 8), "", 0},
        {"sACN universe 0", true, Sacn(0), "", 0},
        {"ArtDmx mapped", false, ArtDmx(0x0011), "artnet 192.168.1.20 [0:1:1]\n", 0},
        {"ArtDmx unmapped", false, ArtDmx(0x0123), "artnet 192.168.1.20 [1:2:3]\n", 1},
        {"ArtPoll", false, bridgetest::ArtPollPacket(), "", 0},
        {"ArtSync", false, bridgetest::ArtSyncPacket(), "", 0},
    };
    // The address is what the views print as the sender's IP; the port does not appear in them, so
    // one endpoint serves both protocols.
    const udp::endpoint from(asio::ip::make_address_v4("192.168.1.20"), 6454);
    for (const Case& c : cases) {
        // Each datagram goes through a fresh router and table twice. The view differs between the
        // two runs, but the not-ours count must be the same, which shows that the table only
        // watches and does not change what is dropped.
        for (const bool console : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (console ? ", with the console" : ", without"));
            const program::BridgeConfig config = TwoMappings();
            program::Routes routes(config);
            routes.MakeRoutes();
            program::Router router(routes);
            router.HandPollsTo([](const bridge::artnet::PollPacket&, const udp::endpoint&) {});
            router.HandSyncNamesTo([](uint16_t) {});
            program::NetworkSeen seen;
            // Without the console the table is never handed to the router, so `seen` stays empty
            // and its view must be the empty string.
            if (console) router.SeeNetworkWith(&seen);
            if (c.sacn) {
                router.OnSacn(c.datagram.data(), c.datagram.size(), from);
            } else {
                router.OnArtnet(c.datagram.data(), c.datagram.size(), from);
            }
            EXPECT_EQ(console ? c.view : "", Text(seen.View(program::NowMillis())));
            const program::RouterCounters& k = router.Counters();
            EXPECT_EQ(c.notOurs, c.sacn ? k.sacnNotOurs : k.artnetNotOurs) << "dropped from the header as before";
        }
    }
}

// The router's tick runs the table's forgetting.
TEST(NetworkSeenFeed, RouterTickForgets)
{
    // Time is moved on by handing Tick a later time instead of sleeping. Both views are asked for
    // at the real present, when the entry is only moments old, so its absence after the second
    // Tick can come only from Tick having removed it.
    const program::BridgeConfig config = TwoMappings();
    program::Routes routes(config);
    routes.MakeRoutes();
    program::Router router(routes);
    router.HandSyncNamesTo([](uint16_t) {});
    program::NetworkSeen seen;
    router.SeeNetworkWith(&seen);
    const Bytes b = Sacn(8);
    router.OnSacn(b.data(), b.size(), udp::endpoint(asio::ip::make_address_v4("10.0.0.1"), 5568));
    // One second on, the source must still be there; 31 seconds on, it must be gone. The table's
    // limit therefore lies between the two.
    router.Tick(program::NowMillis() + 1000);
    EXPECT_EQ("sacn desk 10.0.0.1 [8]\n", Text(seen.View(program::NowMillis())));
    router.Tick(program::NowMillis() + 31000);
    EXPECT_EQ("", Text(seen.View(program::NowMillis()))) << "forgotten, not only left out of a later view";
}

// Multicast on the private namespace's loopback (the sender names it as its
// interface, so no route is needed).
bool LoopbackMulticast()
{
    // Call this only after EnterPrivateNetwork has succeeded: it changes the flags of whichever
    // "lo" the thread sees, which would otherwise be the machine's own. The socket is just a
    // handle for the ioctls and carries no traffic.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    ifreq request{};
    std::strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool on = fd >= 0 && ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    // The bit is added to the flags just read, so IFF_UP and the others survive the write. If the
    // read failed, `on` is already false and the flags are not written.
    request.ifr_flags = static_cast<short>(request.ifr_flags | IFF_MULTICAST);
    on = on && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (fd >= 0) close(fd);
    return on;
}

// A discovery packet to 239.255.250.214 and then a unicast marker: the
// discovery is handed on only when the console asked for it; the sACN port
// is taken for it even with no sACN route.
TEST(NetworkSeenFeed, DiscoveryReceivedWithTheConsoleOnly)
{
    std::string why;
    // This comes before any socket is opened, as a socket belongs to the namespace it was made in.
    // The thread is not moved back afterwards, so whatever it runs later stays in the private
    // namespace too.
    if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << "no private network namespace (needs root): " << why;
    ASSERT_TRUE(LoopbackMulticast());
    struct Case {
        const char* name;
        bool sacnRoute;
        bool discovery;
    };
    // The middle case has no sACN mapping, so only the wish for discovery can make the receivers
    // open the sACN port.
    const Case cases[] = {
        {"console, sACN route", true, true},
        {"console, Art-Net routes only", false, true},
        {"no console", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        program::BridgeConfig config;
        config.mappings.push_back({program::Protocol::Artnet, 0x0011, "2469", bridge::merge::MergeMode::Htp});
        if (c.sacnRoute) config.mappings.push_back({program::Protocol::Sacn, 7, "2468", bridge::merge::MergeMode::Htp});
        program::Routes routes(config);
        routes.MakeRoutes();
        program::NetworkSetup network;
        network.local = asio::ip::address_v4::loopback();
        asio::io_context io;
        program::Receivers receivers(io, network);
        receivers.ReceiveDiscovery(c.discovery);
        // Plain counters are enough: the handlers run inside `io.run_for` on this same thread.
        size_t discoveries = 0;
        size_t markers = 0;
        // One byte is enough to tell the datagrams apart, because the receivers hand on raw bytes
        // and decoding is left to the router, which is not used here.
        receivers.HandSacnTo([&](const uint8_t* data, size_t size, const udp::endpoint&) {
            if (size == 1 && data[0] == 'M') ++markers;
            if (size == 1 && data[0] == 'D') ++discoveries;
        });
        receivers.HandArtnetTo([](const uint8_t*, size_t, const udp::endpoint&) {});
        ASSERT_TRUE(receivers.Open(routes, config));
        receivers.Start();

        udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
        sender.set_option(asio::ip::multicast::outbound_interface(asio::ip::address_v4::loopback()));
        const uint8_t discovery = 'D';
        const uint8_t marker = 'M';
        // A universe's multicast group ends in its number's high and low bytes: 250 * 256 + 214 =
        // 64214, sACN's discovery universe.
        const udp::endpoint group(
            asio::ip::address_v4(bridge::sacn::MulticastAddress(bridge::sacn::kDiscoveryUniverse)),
            bridge::sacn::kPort);
        EXPECT_EQ("239.255.250.214", group.address().to_string());
        sender.send_to(asio::buffer(&discovery, 1), group);
        if (c.sacnRoute)
            sender.send_to(asio::buffer(&marker, 1), udp::endpoint(asio::ip::address_v4::loopback(), 5568));
        // Where no discovery is wanted, the marker is what the loop waits for: it was sent after
        // the discovery, so its arrival shows that the sACN port is being read and that a count of
        // 0 is not just a loop that never ran.
        const size_t wanted = c.discovery ? 1 : 0;
        const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // A marker is awaited only where one was sent; without an sACN route the wait would
        // otherwise last the full ten seconds. The bound turns a lost datagram into a failed check
        // instead of a hang.
        while ((discoveries < wanted || markers < (c.sacnRoute ? 1u : 0u)) &&
               std::chrono::steady_clock::now() < bound) {
            io.run_for(std::chrono::milliseconds(10));
        }
        io.run_for(std::chrono::milliseconds(50));  // a discovery not asked for would come now
        // An exact count, so a discovery handed on twice fails as well as one that is missing or
        // unasked for.
        EXPECT_EQ(wanted, discoveries);
    }
}

}  // namespace
