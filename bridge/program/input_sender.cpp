/*
 * Turns the frames of one input into sACN and Art-Net packets, and keeps repeating the last one
 * while the line is quiet. OnFrame stores a frame of levels and OnIdle watches the clock; both end
 * in Send, which encodes the stored frame into one shared packet buffer and passes it to SendTo
 * for each destination. The times of the last read and last send decide between a repeat and the
 * end of the stream. Open must succeed before frames are fed in.
 */
#include "program/input_sender.h"

#include <boost/asio/ip/multicast.hpp>
#include <cstdio>
#include <cstring>

#include "artnet/artnet_packet.h"
#include "program/net.h"

namespace bridge {
namespace program {

using asio::ip::udp;

InputSender::InputSender(asio::io_context& io, const InputMapping& mapping, const sacn::Cid& cid,
                         const std::string& name, const SendTargets& targets)
    : mapping_(mapping), name_(name), targets_(targets), sacnSocket_(io), artnetSocket_(io)
{
    source_.cid = cid;
    source_.name = name_.c_str();
    source_.priority = mapping.priority;
    sacnTo_ = targets.sacnUnicast;
    // Without unicast targets the universe's multicast group becomes the only entry, so SendTo
    // needs no separate multicast case.
    if (sacnTo_.empty()) {
        sacnTo_.emplace_back(asio::ip::address_v4(sacn::MulticastAddress(mapping.sacnUniverse)), sacn::kPort);
    }
}

bool InputSender::Open(std::string* error)
{
    // One error code runs through both protocols: each step is skipped once an earlier one failed,
    // so the text returned is the first failure's.
    error_code e;
    if (mapping_.sacn) {
        sacnSocket_.open(udp::v4(), e);
        if (!e) sacnSocket_.set_option(asio::ip::multicast::outbound_interface(targets_.local), e);
        if (!e) sacnSocket_.set_option(asio::ip::multicast::enable_loopback(true), e);
    }
    if (!e && mapping_.artnet) {
        artnetSocket_.open(udp::v4(), e);
        // The targets may hold a directed broadcast address, which the system refuses to send to
        // without this option.
        if (!e) artnetSocket_.set_option(asio::socket_base::broadcast(true), e);
    }
    if (e) *error = e.message();
    return !e;
}

void InputSender::OnFrame(const uint8_t* data, size_t size, Millis now)
{
    // Any frame shows the line alive; only levels (start code 0) are sent:
    // ArtDmx carries nothing else, and the sACN stream of this universe
    // neither, so that a receiver never takes another start code's data for
    // levels.
    lastRead_ = now;
    const bool levels = size != 0 && data[0] == 0;
    {
        std::lock_guard<std::mutex> lock(countersMutex_);
        ++counters_.framesRead;
        counters_.lastRead = now;
        if (!levels) ++counters_.otherStartCode;
    }
    if (!levels) return;
    const size_t n = size > kFrameBytes ? kFrameBytes : size;
    // A frame after a loss counts as changed even with equal bytes, so the stream resumes at once;
    // hence this is worked out before lost_ is cleared.
    const bool changed = !haveFrame_ || lost_ || last_.size != n || std::memcmp(last_.bytes, data, n) != 0;
    if (lost_) {
        std::fprintf(stderr, "vexa bridge: %s: input from interface %s again\n", Name().c_str(),
                     mapping_.interfaceId.c_str());
        lost_ = false;
    }
    if (!changed && now - lastSent_ < kKeepAlive) return;
    std::memcpy(last_.bytes, data, n);
    last_.size = static_cast<uint16_t>(n);
    haveFrame_ = true;
    Send(now, false);
}

void InputSender::OnIdle(Millis now)
{
    if (!haveFrame_ || lost_) return;
    if (now - lastRead_ >= kInputLoss) {
        lost_ = true;
        {
            std::lock_guard<std::mutex> lock(countersMutex_);
            ++counters_.inputLosses;
        }
        std::fprintf(stderr, "vexa bridge: %s: no input from interface %s for %.1f s; stream ended\n", Name().c_str(),
                     mapping_.interfaceId.c_str(), static_cast<double>(kInputLoss) / 1000.0);
        EndStream();
        return;
    }
    if (now - lastSent_ >= kKeepAlive) Send(now, false);
}

std::string InputSender::Name() const
{
    std::string name;
    if (mapping_.sacn) name = "sACN " + std::to_string(mapping_.sacnUniverse);
    if (mapping_.artnet)
        name += (name.empty() ? "" : ", ") + std::string("Art-Net ") + PortAddressText(mapping_.portAddress);
    return name;
}

Millis InputSender::UntilDue(Millis now) const
{
    if (!haveFrame_ || lost_) return kKeepAlive;
    Millis due = lastSent_ + kKeepAlive;
    // The nearer deadline wins: last read at 5000 and last sent at 7000, the repeat is due at 8000
    // but the loss at 7500, so at 7200 this gives 300.
    if (lastRead_ + kInputLoss < due) due = lastRead_ + kInputLoss;
    return due > now ? due - now : 0;
}

void InputSender::Terminate()
{
    if (haveFrame_ && !lost_) EndStream();
}

void InputSender::EndStream()
{
    if (!mapping_.sacn) return;
    // Passing lastSent_ back in leaves the send time unchanged; each of the three packets still
    // takes its own sequence number.
    for (int i = 0; i < 3; ++i) Send(lastSent_, true);
}

InputCounters InputSender::Counters()
{
    std::lock_guard<std::mutex> lock(countersMutex_);
    return counters_;
}

void InputSender::Send(Millis now, bool terminated)
{
    lastSent_ = now;
    // Byte 0 is the start code, so a stored frame of 25 bytes gives 24 slots; OnFrame stores no
    // empty frame, so the count can't go below zero.
    const uint8_t* slots = last_.bytes + 1;
    const size_t count = last_.size - 1u;
    uint64_t sacnSent = 0, artnetSent = 0;
    if (mapping_.sacn) {
        sacn::DataHeader header;
        header.universe = mapping_.sacnUniverse;
        header.sequence = sacnSequence_++;
        const size_t size = terminated
                                ? sacn::EncodeTerminated(source_, header, slots, count, packet_.data(), packet_.size())
                                : sacn::EncodeData(source_, header, slots, count, packet_.data(), packet_.size());
        SendTo(sacnSocket_, sacnTo_, size, &sacnSent);
    }
    if (mapping_.artnet && !terminated && !targets_.artnet.empty()) {
        // Sequence 0 means "not numbered": numbered packets run 1 to 255.
        artnetSequence_ = static_cast<uint8_t>(artnetSequence_ == 255 ? 1 : artnetSequence_ + 1);
        const size_t size =
            artnet::EncodeDmx(mapping_.portAddress, artnetSequence_, 0, slots, count, packet_.data(), packet_.size());
        SendTo(artnetSocket_, targets_.artnet, size, &artnetSent);
    }
    // Taken only after the sends, because SendTo locks the same non-recursive mutex when it counts
    // an error.
    std::lock_guard<std::mutex> lock(countersMutex_);
    counters_.sacnPackets += sacnSent;
    counters_.artnetPackets += artnetSent;
}

void InputSender::SendTo(udp::socket& socket, const std::vector<udp::endpoint>& to, size_t size, uint64_t* sent)
{
    if (size == 0) return;
    for (const udp::endpoint& endpoint : to) {
        error_code e;
        socket.send_to(asio::buffer(packet_.data(), size), endpoint, 0, e);
        // A failed destination is counted and the loop goes on, so one unreachable receiver
        // doesn't keep the packet from the others.
        if (e) {
            std::lock_guard<std::mutex> lock(countersMutex_);
            ++counters_.sendErrors;
        } else {
            ++*sent;
        }
    }
}

}  // namespace program
}  // namespace bridge
