/*
 * Answers Art-Net polls with one reply for each Art-Net port, outputs first and then inputs. A
 * poll goes through the limiter, which either releases an answer at once or leaves it for SendHeld
 * to collect when due; both ways end in SendReplies. Pollers that asked for news of changes are
 * remembered and written to when an interface behind a port changes state. AnnounceStart has to
 * run before AnnounceChanges, because it records the states that later ones are compared with.
 */
#include "program/poll_responder.h"

#include <array>
#include <boost/asio.hpp>
#include <utility>

#include "program/net.h"

namespace bridge {
namespace program {

namespace {

using asio::ip::udp;

// ArtPoll's flag: send ArtPollReply whenever the node's conditions change.
constexpr uint8_t kPollReplyOnChange = 0x02;
constexpr size_t kMaxTalkers = 8;

// The Art-Net ports: one ArtPollReply each answers a poll.
uint32_t ArtnetPortCount(const BridgeConfig& config)
{
    // Two Art-Net mappings, one sACN mapping and one Art-Net input make 3.
    uint32_t ports = 0;
    for (const Mapping& m : config.mappings) ports += m.protocol == Protocol::Artnet ? 1 : 0;
    for (const InputMapping& in : config.inputs) ports += in.artnet ? 1 : 0;
    return ports;
}

}  // namespace

PollResponder::PollResponder(const BridgeConfig& config, const NetworkSetup& network, Routes& routes,
                             udp::socket& socket)
    : config_(config), network_(network), routes_(routes), socket_(socket), limiter_(ArtnetPortCount(config))
{
}

void PollResponder::OnPoll(const artnet::PollPacket& poll, const udp::endpoint& from)
{
    // Counted before any check, so the number shown in the replies includes polls that get no
    // answer.
    ++polls_;
    // to_v4 below would throw for another kind of address.
    if (!from.address().is_v4()) return;
    // Replies go to the Art-Net port, whatever port the poll came from.
    const udp::endpoint to(from.address(), artnet::kPort);
    // Remembered even when the limiter gives no answer now.
    if ((poll.flags & kPollReplyOnChange) != 0) RememberTalker(to);
    artnet::PollPacket answer;
    if (limiter_.OnPoll(to.address().to_v4().to_uint(), poll, NowMillis(), &answer)) SendReplies(answer, to);
}

void PollResponder::SendHeld(Millis now)
{
    policy::PollAnswer due;
    // Several answers may be due at once; the loop sends them all. Only the IP was given to the
    // limiter, so the endpoint is built again.
    while (limiter_.Due(now, &due)) {
        SendReplies(due.poll, udp::endpoint(asio::ip::address_v4(due.ip), artnet::kPort));
    }
}

void PollResponder::RememberTalker(const udp::endpoint& to)
{
    for (const udp::endpoint& t : talkers_) {
        // A known poller keeps its place, so the one dropped from a full list is the one added
        // first, however lately it polled.
        if (t == to) return;
    }
    // A bounded list: a flood of pollers cannot grow it.
    if (talkers_.size() == kMaxTalkers) talkers_.erase(talkers_.begin());
    talkers_.push_back(to);
}

void PollResponder::SendReplies(const artnet::PollPacket& poll, const udp::endpoint& to)
{
    uint8_t bindIndex = 0;
    for (const Route& r : routes_.All()) {
        if (!r.artnet) continue;
        // Counted before SendReply can leave a port out, so a port has the same index in every
        // answer: two outputs and an input are 1, 2 and 3.
        ++bindIndex;
        const size_t sources = r.artnet->SourceCount();
        // Filled by position, in the order of PollReplyPort's fields. One source makes the port
        // active; two make it merging as well.
        PollReplyPort port{r.mapping.universe,
                           true,
                           sources != 0,
                           sources > 1,
                           r.mapping.mode == merge::MergeMode::Ltp,
                           r.mapping.interfaceId,
                           routes_.StateOf(r.mapping.interfaceId)};
        SendReply(poll, port, bindIndex, to);
    }
    for (const InputMapping& in : config_.inputs) {
        if (!in.artnet) continue;
        ++bindIndex;
        SendReply(
            poll,
            PollReplyPort{in.portAddress, false, false, false, false, in.interfaceId, routes_.StateOf(in.interfaceId)},
            bindIndex, to);
    }
}

// The states of the interfaces behind the Art-Net ports, in port order.
std::string PollResponder::PortStates()
{
    // The comma after each state means the text is empty only when there are no Art-Net ports,
    // which the announcing methods rely on.
    std::string states;
    for (const Route& r : routes_.All()) {
        if (r.artnet) states += routes_.StateOf(r.mapping.interfaceId) + ",";
    }
    for (const InputMapping& in : config_.inputs) {
        if (in.artnet) states += routes_.StateOf(in.interfaceId) + ",";
    }
    return states;
}

void PollResponder::AnnounceStart()
{
    if (!socket_.is_open()) return;
    portStates_ = PortStates();
    if (portStates_.empty()) return;
    for (const udp::endpoint& to : network_.targets.artnet) SendReplies(artnet::PollPacket{}, to);
}

void PollResponder::AnnounceChanges()
{
    if (!socket_.is_open() || portStates_.empty()) return;
    std::string states = PortStates();
    if (states == portStates_) return;
    // Stored before sending, so a change is announced once, and is taken as known even with no
    // talkers.
    portStates_ = std::move(states);
    for (const udp::endpoint& to : talkers_) SendReplies(artnet::PollPacket{}, to);
}

void PollResponder::SendReply(const artnet::PollPacket& poll, const PollReplyPort& port, uint8_t bindIndex,
                              const udp::endpoint& to)
{
    // Both ends are included: a target range of 16 to 31 covers port 31 but not 32.
    if (poll.targeted && (port.portAddress < poll.targetBottom || port.portAddress > poll.targetTop)) return;
    std::array<uint8_t, artnet::layout::kPollReplySize> reply{};
    const size_t size = EncodePortReply(network_, port, bindIndex, polls_, reply.data(), reply.size());
    error_code e;
    // A failed send is not counted and does not keep the other ports' replies from going out.
    if (size != 0) socket_.send_to(asio::buffer(reply.data(), size), to, 0, e);
    if (size != 0 && !e) ++replies_;
}

}  // namespace program
}  // namespace bridge
