/*
 * Works out once, from the configuration, how the bridge appears on the network, and builds
 * packets from the result. SetUpNetwork first settles the local interface, because the sending
 * address and the default Art-Net broadcast are derived from it; then come the sACN identity, the
 * source name and the destinations. The packet builders only read the filled NetworkSetup, so it
 * must have succeeded before they are called.
 */
#include "program/network_setup.h"

#include <algorithm>
#include <boost/asio/ip/host_name.hpp>
#include <cstdio>

#include "artnet/artnet_packet.h"
#include "program/net.h"
#include "program/state_file.h"
#include "sacn/sacn_encode.h"

namespace bridge {
namespace program {

using asio::ip::udp;

namespace {

bool FindInterface(const NetworkConfig& network, LocalInterface* out, std::string* error)
{
    // 0 stands for "no address asked for" and lets FindLocalInterface choose.
    uint32_t ip = 0;
    if (!network.bind.empty()) {
        error_code e;
        ip = asio::ip::make_address_v4(network.bind, e).to_uint();
    }
    if (FindLocalInterface(ip, out)) return true;
    if (ip != 0) {
        *error = network.bind + " is not an address of this machine's network interfaces";
        return false;
    }
    // No interface up at all: the loopback is all there is.
    out->ip = 0x7F000001;
    // With this mask the Art-Net default becomes 127.255.255.255.
    out->mask = 0xFF000000;
    return true;
}

// Keeps the order of the list. An empty list gives an empty result, which SetUpNetwork takes as
// the sign to use its defaults.
std::vector<udp::endpoint> Endpoints(const std::vector<std::string>& addresses, uint16_t port)
{
    std::vector<udp::endpoint> out;
    for (const std::string& a : addresses) {
        error_code e;
        out.emplace_back(asio::ip::make_address_v4(a, e), port);
    }
    return out;
}

bool SendsSacn(const BridgeConfig& config)
{
    return std::any_of(config.inputs.begin(), config.inputs.end(), [](const InputMapping& in) { return in.sacn; });
}

}  // namespace

// On false, `out` may be partly filled and must not be used.
bool SetUpNetwork(const BridgeConfig& config, NetworkSetup* out, std::string* error)
{
    if (!FindInterface(config.network, &out->localInterface, error)) return false;
    out->local = asio::ip::address_v4(out->localInterface.ip);
    // Without an sACN input the state file is neither read nor made, so a state file that cannot
    // be used does not stop an Art-Net bridge.
    if (SendsSacn(config)) {
        const std::string path = config.network.statePath.empty() ? DefaultStatePath() : config.network.statePath;
        std::string warning;
        if (!LoadOrCreateCid(path, &out->cid, error, &warning)) return false;
        // A warning comes with a usable CID, so setup goes on.
        if (!warning.empty()) std::fprintf(stderr, "vexa bridge: %s\n", warning.c_str());
    }
    out->sourceName = config.network.sourceName;
    if (out->sourceName.empty()) {
        error_code e;
        const std::string host = asio::ip::host_name(e);
        // When the host name cannot be had, the name is plain "vexa bridge".
        out->sourceName = "vexa bridge" + (e || host.empty() ? std::string() : " on " + host);
    }
    out->targets.local = out->local;
    out->targets.sacnUnicast = Endpoints(config.network.sacnTo, sacn::kPort);
    out->targets.artnet = Endpoints(config.network.artnetTo, artnet::kPort);
    if (out->targets.artnet.empty()) {
        // The directed broadcast of the local interface's network.
        const uint32_t broadcast = out->localInterface.ip | ~out->localInterface.mask;
        out->targets.artnet.emplace_back(asio::ip::address_v4(broadcast), artnet::kPort);
    }
    // Discovery goes where the sACN data goes by unicast; the multicast group is added here only,
    // and targets.sacnUnicast stays empty.
    out->discoveryTo = out->targets.sacnUnicast;
    if (out->discoveryTo.empty()) {
        out->discoveryTo.emplace_back(asio::ip::address_v4(sacn::MulticastAddress(sacn::kDiscoveryUniverse)),
                                      sacn::kPort);
    }
    return true;
}

std::string InputName(const InputMapping& in)
{
    std::string name;
    if (in.sacn) name = "sACN " + std::to_string(in.sacnUniverse);
    // The std::string makes the joining work, since two literals cannot be added. An input with
    // both protocols reads "sACN 7, Art-Net ..." with a comma between.
    if (in.artnet) name += (name.empty() ? "" : ", ") + std::string("Art-Net ") + PortAddressText(in.portAddress);
    return name + " from interface";
}

size_t EncodePortReply(const NetworkSetup& network, const PollReplyPort& port, uint8_t bindIndex, uint64_t polls,
                       uint8_t* out, size_t capacity)
{
    artnet::PollReplyInfo info;
    const uint32_t ip = network.localInterface.ip;
    // Highest byte first: 0xC0A80114 gives 192, 168, 1, 20.
    for (int i = 0; i < 4; ++i) info.ip[i] = static_cast<uint8_t>(ip >> (24 - 8 * i));
    std::copy(network.localInterface.mac, network.localInterface.mac + 6, info.mac);
    info.bindIndex = bindIndex;
    info.portAddress = port.portAddress;
    const std::string longName = network.sourceName + " (interface " + port.interfaceId + ")";
    char report[64];
    // The counter has four digits and wraps: poll 7 shows as 0007, poll 12345 as 2345. snprintf
    // cuts a long interface id or state to fit `report`.
    std::snprintf(report, sizeof report, "#0001 [%04u] %s interface %s %s", static_cast<unsigned>(polls % 10000),
                  port.output ? "to" : "from", port.interfaceId.c_str(), port.state.c_str());
    info.shortName = "vexa bridge";
    info.longName = longName.c_str();
    info.nodeReport = report;
    info.output = port.output;
    info.input = !port.output;
    info.outputActive = port.active;
    info.merging = port.merging;
    info.mergeLtp = port.ltp;
    return artnet::EncodePollReply(info, out, capacity);
}

size_t EncodeDiscoveryPacket(const std::vector<InputMapping>& inputs, const NetworkSetup& network, uint8_t* out,
                             size_t capacity)
{
    uint16_t universes[sacn::kMaxDiscoveryUniverses];
    size_t count = 0;
    for (const InputMapping& in : inputs) {
        // The limit is checked before writing, so universes past it are left out in configuration
        // order, before the sort.
        if (in.sacn && count < sacn::kMaxDiscoveryUniverses) universes[count++] = in.sacnUniverse;
    }
    // The list goes out in ascending order, whatever the configuration's order: 7, 3 becomes 3, 7.
    std::sort(universes, universes + count);
    sacn::SourceInfo source;
    source.cid = network.cid;
    source.name = network.sourceName.c_str();
    return sacn::EncodeDiscovery(source, 0, 0, universes, count, out, capacity);
}

}  // namespace program
}  // namespace bridge
