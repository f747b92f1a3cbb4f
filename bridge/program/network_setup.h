// Who the bridge is on the network and where it sends: the local network
// interface, the sACN identity and source name, the destinations; and the
// packets built from them (ArtPollReply, universe discovery).
#pragma once
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>
#include <string>
#include <vector>

#include "program/config.h"
#include "program/input_sender.h"
#include "program/net.h"
#include "program/platform.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

struct NetworkSetup {
    LocalInterface localInterface;
    asio::ip::address_v4 local;
    sacn::Cid cid;
    std::string sourceName;
    SendTargets targets;
    std::vector<asio::ip::udp::endpoint> discoveryTo;
};

// Finds the local interface, loads or makes the CID (when sACN is sent) and
// works out the destinations. False with `error` when the bound address is
// not the machine's or the state file cannot be used.
bool SetUpNetwork(const BridgeConfig& config, NetworkSetup* out, std::string* error);

std::string InputName(const InputMapping& in);

// One Art-Net port as ArtPollReply describes it.
struct PollReplyPort {
    uint16_t portAddress = 0;
    bool output = true;  // else an input
    bool active = false;
    bool merging = false;
    bool ltp = false;
    std::string interfaceId;
    std::string state;  // the interface's: waiting, running, disconnected
};

size_t EncodePortReply(const NetworkSetup& network, const PollReplyPort& port, uint8_t bindIndex, uint64_t polls,
                       uint8_t* out, size_t capacity);

// The universe discovery packet listing the sACN universes of `inputs`.
size_t EncodeDiscoveryPacket(const std::vector<InputMapping>& inputs, const NetworkSetup& network, uint8_t* out,
                             size_t capacity);

}  // namespace program
}  // namespace bridge
