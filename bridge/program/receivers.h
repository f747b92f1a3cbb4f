// The bridge's receiving sockets: sACN's (with the multicast groups joined
// on them) and Art-Net's, and their receive loops, which hand each datagram
// to the handler set at wiring.
#pragma once
#include <array>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program/datagram_batch.h"
#include "program/net.h"
#include "program/network_setup.h"
#include "program/routes.h"

namespace bridge {
namespace program {

// Called for each datagram received, with its sender.
using DatagramHandler = std::function<void(const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from)>;

// One socket on sACN's port, with the buffer its datagrams arrive in. A
// socket may join only so many multicast groups (Linux: 20 by default,
// net.ipv4.igmp_max_memberships), so the bridge opens another on the same
// port when a join is refused for that reason.
struct SacnReceiver {
    explicit SacnReceiver(asio::io_context& io) : socket(io) {}
    asio::ip::udp::socket socket;
    std::array<uint8_t, 1500> buffer{};
    asio::ip::udp::endpoint from;
};

class Receivers {
public:
    Receivers(asio::io_context& io, const NetworkSetup& network);

    void HandSacnTo(DatagramHandler handle) { onSacn_ = std::move(handle); }
    void HandArtnetTo(DatagramHandler handle) { onArtnet_ = std::move(handle); }

    // With the console, for its network page: sACN's universe discovery is
    // received too (its group joined, sACN's port taken even when no route
    // is sACN's). Set before Open; off, nothing of it is joined.
    void ReceiveDiscovery(bool on) { receiveDiscovery_ = on; }
    // Universes received beside the routes' (the shows' triggers): sACN
    // universes whose groups are joined, and Art-Net. Set before Open.
    void AlsoReceive(std::vector<uint16_t> sacn, bool artnet)
    {
        alsoSacn_ = std::move(sacn);
        alsoArtnet_ = artnet;
    }

    // Binds the sockets the routes and inputs need and joins the mapped
    // sACN universes' groups; false (logged) when a port cannot be taken.
    bool Open(const Routes& routes, const BridgeConfig& config);
    // Starts the receive loops.
    void Start();

    // Joins sACN universe's multicast group on the bound interface, on the
    // newest sACN socket, or on a new one when that socket has as many
    // groups as the system allows; a failure is logged, and unicast packets
    // are still taken. Returns the socket that joined, or none.
    SacnReceiver* JoinGroup(uint16_t universe, const std::string& what);

    // Art-Net's socket, which ArtPollReply is sent from; closed when the
    // bridge has no Art-Net port.
    asio::ip::udp::socket& ArtnetSocket() { return artnetSocket_; }

private:
    bool AddSacnReceiver();
    void ReceiveSacn(SacnReceiver& r);
    void ReceiveArtnet();
    // True when it stopped at its bound with more perhaps queued.
    bool DrainQueued(asio::ip::udp::socket& socket, const DatagramHandler& handle);
    // The rest of a long queue, on a later turn of the loop.
    void DrainLater(asio::ip::udp::socket& socket, const DatagramHandler& handle);

    asio::io_context& io_;
    const NetworkSetup& network_;
    DatagramHandler onSacn_;
    DatagramHandler onArtnet_;
    bool receiveDiscovery_ = false;
    std::vector<uint16_t> alsoSacn_;
    bool alsoArtnet_ = false;
    // sACN's sockets: the first, and more when it has as many groups as allowed.
    std::vector<std::unique_ptr<SacnReceiver>> sacnReceivers_;
    bool receiving_ = false;
    asio::ip::udp::socket artnetSocket_;
    std::array<uint8_t, 1500> artnetBuffer_{};
    asio::ip::udp::endpoint artnetFrom_;
    // Where DrainQueued takes the queued datagrams, for every socket: each
    // batch is handed on before the next is taken, on the one I/O thread.
    std::unique_ptr<DatagramBatch> batch_{new DatagramBatch()};
};

}  // namespace program
}  // namespace bridge
