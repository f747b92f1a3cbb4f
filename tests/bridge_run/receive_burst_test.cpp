// The receive loops under a burst: datagrams queued faster than one a wake
// (here all of them before the loop runs) are taken in batches and handed
// on, each once, in their order of arrival, with their sender, sACN's and
// Art-Net's alike; none is lost. The bridge's sockets on their own ports in a
// private network namespace of the test's own (root; skipped otherwise).
#include <errno.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "artnet/artnet_packet.h"
#include "private_network.h"
#include "program/receivers.h"
#include "program/routes.h"
#include "sacn/sacn_packet.h"

namespace {

namespace program = bridge::program;
namespace asio = boost::asio;
using asio::ip::udp;


// What a handler was given: each datagram's number (its first four bytes)
// and whether its sender was the test's socket.
struct Taken {
    std::vector<uint32_t> numbers;
    size_t fromElsewhere = 0;
};

program::DatagramHandler Record(Taken* taken, const udp::endpoint& sender)
{
    return [taken, sender](const uint8_t* data, size_t size, const udp::endpoint& from) {
        uint32_t n = UINT32_MAX;
        if (size >= 4) std::memcpy(&n, data, 4);
        taken->numbers.push_back(n);
        if (from != sender) ++taken->fromElsewhere;
    };
}

TEST(ReceiveBurst, EveryDatagramHandedOnceInOrder)
{
    std::string why;
    if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << "no private network namespace (needs root): " << why;

    program::BridgeConfig config;
    config.mappings.push_back({program::Protocol::Sacn, 1, "2468", bridge::merge::MergeMode::Htp});
    config.mappings.push_back({program::Protocol::Artnet, 0x0001, "2469", bridge::merge::MergeMode::Htp});
    program::Routes routes(config);
    routes.MakeRoutes();
    program::NetworkSetup network;
    network.local = asio::ip::address_v4::loopback();

    asio::io_context io;
    program::Receivers receivers(io, network);
    udp::socket sender(io, udp::endpoint(asio::ip::address_v4::loopback(), 0));
    Taken sacn;
    Taken artnet;
    receivers.HandSacnTo(Record(&sacn, sender.local_endpoint()));
    receivers.HandArtnetTo(Record(&artnet, sender.local_endpoint()));
    ASSERT_TRUE(receivers.Open(routes, config));
    receivers.Start();

    // Many times the 64 a socket's drain takes before the loop comes round,
    // the two protocols interleaved, of sizes up to a full datagram.
    constexpr uint32_t kCount = 1000;
    const udp::endpoint sacnPort(asio::ip::address_v4::loopback(), bridge::sacn::kPort);
    const udp::endpoint artnetPort(asio::ip::address_v4::loopback(), bridge::artnet::kPort);
    std::vector<uint8_t> bytes(1500, 0x55);
    for (uint32_t i = 0; i < kCount; ++i) {
        std::memcpy(bytes.data(), &i, 4);
        const size_t size = 4 + (i * 131) % 1497;
        sender.send_to(asio::buffer(bytes.data(), size), sacnPort);
        sender.send_to(asio::buffer(bytes.data(), size), artnetPort);
    }

    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((sacn.numbers.size() < kCount || artnet.numbers.size() < kCount) &&
           std::chrono::steady_clock::now() < bound) {
        io.run_for(std::chrono::milliseconds(10));
    }
    io.run_for(std::chrono::milliseconds(50));  // any handed on twice would come now

    for (const Taken* t : {&sacn, &artnet}) {
        SCOPED_TRACE(t == &sacn ? "sACN" : "Art-Net");
        ASSERT_EQ(kCount, t->numbers.size()) << "each datagram once, none lost";
        for (uint32_t i = 0; i < kCount; ++i) ASSERT_EQ(i, t->numbers[i]) << "out of order at " << i;
        EXPECT_EQ(0u, t->fromElsewhere) << "each with its sender";
    }
}

}  // namespace
