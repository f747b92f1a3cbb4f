#include "program/receivers.h"

#include <algorithm>
#include <boost/asio.hpp>
#include <cstdio>
#include <utility>

#include "artnet/artnet_packet.h"
#include "program/net.h"
#include "program/platform.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

namespace {

using asio::ip::udp;

constexpr int kReceiveBuffer = 4 * 1024 * 1024;

bool Bind(udp::socket& socket, uint16_t port, const char* what)
{
    error_code e;
    socket.open(udp::v4(), e);
    if (!e) socket.set_option(asio::socket_base::reuse_address(true), e);
    if (!e) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), e);
    // Room for bursts (a console sending every universe at once): the
    // system caps the size at its own limit, which is not an error.
    error_code ignored;
    if (!e) socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
    if (e) {
        std::fprintf(stderr, "vexa bridge: cannot receive %s on UDP port %u: %s\n", what, static_cast<unsigned>(port),
                     e.message().c_str());
        return false;
    }
    return true;
}

}  // namespace

Receivers::Receivers(asio::io_context& io, const NetworkSetup& network) : io_(io), network_(network), artnetSocket_(io)
{
}

bool Receivers::Open(const Routes& routes, const BridgeConfig& config)
{
    const bool sacnRoutes = routes.Has(Protocol::Sacn) || !alsoSacn_.empty();
    if (sacnRoutes || receiveDiscovery_) {
        // The console's discovery alone does not stop the bridge (logged).
        if (!AddSacnReceiver()) {
            if (sacnRoutes) return false;
        } else {
            std::vector<uint16_t> joined;
            for (const Route& r : routes.All()) {
                if (r.mapping.protocol != Protocol::Sacn) continue;
                JoinGroup(r.mapping.universe, MappingName(r.mapping));
                joined.push_back(r.mapping.universe);
            }
            for (const uint16_t u : alsoSacn_) {
                if (std::find(joined.begin(), joined.end(), u) != joined.end()) continue;
                JoinGroup(u, "sACN " + std::to_string(u) + " (a show's trigger)");
                joined.push_back(u);
            }
            if (receiveDiscovery_) JoinGroup(sacn::kDiscoveryUniverse, "sACN universe discovery");
        }
    }
    // Art-Net's port is taken also for inputs alone: controllers find
    // the bridge's ports by ArtPoll.
    if ((routes.Has(Protocol::Artnet) || HasInput(config, Protocol::Artnet) || alsoArtnet_) &&
        !Bind(artnetSocket_, artnet::kPort, "Art-Net")) {
        return false;
    }
    if (artnetSocket_.is_open()) {
        // The start-up ArtPollReply goes to the directed broadcast.
        error_code e;
        artnetSocket_.set_option(asio::socket_base::broadcast(true), e);
    }
    return true;
}

void Receivers::Start()
{
    receiving_ = true;
    for (auto& receiver : sacnReceivers_) ReceiveSacn(*receiver);
    ReceiveArtnet();
}

// Another socket on sACN's port for further groups. Each takes only the
// groups joined on it (else every socket would get every group's datagrams
// and each would be counted once per socket); all feed the same handling.
bool Receivers::AddSacnReceiver()
{
    sacnReceivers_.emplace_back(new SacnReceiver(io_));
    SacnReceiver& receiver = *sacnReceivers_.back();
    if (!Bind(receiver.socket, sacn::kPort, "sACN")) {
        sacnReceivers_.pop_back();
        return false;
    }
    error_code e;
    if (!ReceiveOnlyJoinedGroups(receiver.socket, &e)) {
        std::fprintf(stderr, "vexa bridge: sACN: cannot limit a socket to its own groups: %s\n", e.message().c_str());
    }
    if (receiving_) ReceiveSacn(receiver);
    return true;
}

SacnReceiver* Receivers::JoinGroup(uint16_t universe, const std::string& what)
{
    error_code e;
    const asio::ip::address_v4 group(sacn::MulticastAddress(universe));
    const auto join = asio::ip::multicast::join_group(group, network_.local);
    sacnReceivers_.back()->socket.set_option(join, e);
    if (e == asio::error::no_buffer_space && AddSacnReceiver()) {
        e.clear();
        sacnReceivers_.back()->socket.set_option(join, e);
    }
    if (e) {
        std::fprintf(stderr, "vexa bridge: %s: cannot join %s (%s); unicast packets are still taken\n", what.c_str(),
                     group.to_string().c_str(), e.message().c_str());
        return nullptr;
    }
    return sacnReceivers_.back().get();
}

// Readiness: the wait is armed again before the queue is read, so that a
// datagram coming meanwhile wakes the loop once more (no datagram waits for
// the next one to be seen).
void Receivers::ReceiveSacn(SacnReceiver& r)
{
    if (kReadWhenReadable) {
        r.socket.async_wait(udp::socket::wait_read, [this, &r](const error_code& e) {
            if (e == asio::error::operation_aborted) return;
            ReceiveSacn(r);
            if (!e && DrainQueued(r.socket, onSacn_)) DrainLater(r.socket, onSacn_);
        });
        return;
    }
    r.socket.async_receive_from(asio::buffer(r.buffer), r.from, [this, &r](const error_code& e, std::size_t size) {
        if (e == asio::error::operation_aborted) return;
        if (!e) onSacn_(r.buffer.data(), size, r.from);
        DrainQueued(r.socket, onSacn_);
        ReceiveSacn(r);
    });
}

void Receivers::ReceiveArtnet()
{
    if (!artnetSocket_.is_open()) return;
    if (kReadWhenReadable) {
        artnetSocket_.async_wait(udp::socket::wait_read, [this](const error_code& e) {
            if (e == asio::error::operation_aborted) return;
            ReceiveArtnet();
            if (!e && DrainQueued(artnetSocket_, onArtnet_)) DrainLater(artnetSocket_, onArtnet_);
        });
        return;
    }
    artnetSocket_.async_receive_from(asio::buffer(artnetBuffer_), artnetFrom_,
                                     [this](const error_code& e, std::size_t size) {
                                         if (e == asio::error::operation_aborted) return;
                                         if (!e) onArtnet_(artnetBuffer_.data(), size, artnetFrom_);
                                         DrainQueued(artnetSocket_, onArtnet_);
                                         ReceiveArtnet();
                                     });
}

// Datagrams queued on the socket, in batches (Linux: one system call a
// batch); a bounded number, so that the other sockets and the timers are
// served in a burst too. A batch shorter than asked means the queue is
// empty: no call more to find that out, and none ever waits for a batch to
// fill.
bool Receivers::DrainQueued(udp::socket& socket, const DatagramHandler& handle)
{
    constexpr size_t kMaxQueued = 64;
    size_t taken = 0;
    while (taken < kMaxQueued) {
        const size_t asked = std::min(DatagramBatch::kCapacity, kMaxQueued - taken);
        const size_t got = ReceiveQueued(socket, batch_.get(), asked);
        for (size_t i = 0; i < got; ++i) handle(batch_->data[i].data(), batch_->size[i], batch_->from[i]);
        taken += got;
        if (got < asked) return false;
    }
    return true;
}

// A wait armed already does not wake for datagrams that were queued before
// it: what the bound left is taken on the next turn.
void Receivers::DrainLater(udp::socket& socket, const DatagramHandler& handle)
{
    asio::post(io_, [this, &socket, &handle] {
        if (socket.is_open() && DrainQueued(socket, handle)) DrainLater(socket, handle);
    });
}

}  // namespace program
}  // namespace bridge
