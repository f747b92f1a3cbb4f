/*
 * Encodes the configured inputs into one sACN discovery packet and sends it to each endpoint in
 * the network setup's list, at most once every 10 s. Open comes first and leaves the socket closed
 * when no input uses sACN, which turns each later Send into a plain return.
 */
#include "program/discovery_sender.h"

#include <array>
#include <boost/asio.hpp>
#include <cstdio>

#include "program/net.h"
#include "program/routes.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

namespace {
constexpr Millis kDiscoveryInterval = 10000;
}  // namespace

DiscoverySender::DiscoverySender(asio::io_context& io, const BridgeConfig& config, const NetworkSetup& network)
    : config_(config), network_(network), socket_(io)
{
}

bool DiscoverySender::Open()
{
    if (!HasInput(config_, Protocol::Sacn)) return true;
    error_code e;
    socket_.open(asio::ip::udp::v4(), e);
    if (!e) socket_.set_option(asio::ip::multicast::outbound_interface(network_.local), e);
    if (e) {
        std::fprintf(stderr, "vexa bridge: cannot open the discovery socket: %s\n", e.message().c_str());
        return false;
    }
    return true;
}

void DiscoverySender::Send()
{
    if (!socket_.is_open()) return;
    const Millis now = NowMillis();
    // Zero marks that nothing has gone out yet; without that test a clock still below 10000 would
    // hold back the first packet.
    if (last_ != 0 && now - last_ < kDiscoveryInterval) return;
    last_ = now;
    std::array<uint8_t, sacn::layout::kDiscoveryMax> packet{};
    const size_t size = EncodeDiscoveryPacket(config_.inputs, network_, packet.data(), packet.size());
    for (const asio::ip::udp::endpoint& to : network_.discoveryTo) {
        error_code e;
        if (size != 0) socket_.send_to(asio::buffer(packet.data(), size), to, 0, e);
    }
}

}  // namespace program
}  // namespace bridge
