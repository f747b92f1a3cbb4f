// Answers ArtPoll: one ArtPollReply per Art-Net port (interfaces receiving,
// then those sending), told apart by BindIndex, within the limits of
// policy::PollReplyLimiter; and the unprompted replies, at start and when an
// interface behind a port changes state.
#pragma once
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "artnet/artnet_packet.h"
#include "policy/poll_reply_limiter.h"
#include "program/config.h"
#include "program/net.h"
#include "program/network_setup.h"
#include "program/routes.h"

namespace bridge {
namespace program {

class PollResponder {
public:
    // Replies go out from `socket` (Art-Net's, which may stay closed).
    PollResponder(const BridgeConfig& config, const NetworkSetup& network, Routes& routes,
                  asio::ip::udp::socket& socket);

    // A poll from `from`: answered at once, or, for a poller answered within
    // the last second or beyond the budget of all answers, later, once for
    // all its polls held (SendHeld).
    void OnPoll(const artnet::PollPacket& poll, const asio::ip::udp::endpoint& from);
    void SendHeld(Millis now);
    // Once at start, to the Art-Net destinations (the directed broadcast,
    // or the unicast ones).
    void AnnounceStart();
    // When an interface behind a port has changed state, to the pollers
    // that asked for that.
    void AnnounceChanges();

    uint64_t Polls() const { return polls_; }
    uint64_t Replies() const { return replies_; }
    uint64_t Held() const { return limiter_.Counters().held; }

private:
    void RememberTalker(const asio::ip::udp::endpoint& to);
    void SendReplies(const artnet::PollPacket& poll, const asio::ip::udp::endpoint& to);
    void SendReply(const artnet::PollPacket& poll, const PollReplyPort& port, uint8_t bindIndex,
                   const asio::ip::udp::endpoint& to);
    std::string PortStates();

    const BridgeConfig& config_;
    const NetworkSetup& network_;
    Routes& routes_;
    asio::ip::udp::socket& socket_;
    policy::PollReplyLimiter limiter_;
    // Pollers that asked for replies whenever the node's conditions change.
    std::vector<asio::ip::udp::endpoint> talkers_;
    std::string portStates_;
    uint64_t polls_ = 0;
    uint64_t replies_ = 0;
};

}  // namespace program
}  // namespace bridge
