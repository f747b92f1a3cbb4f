// sACN universe discovery: the universes this bridge sends, every 10 s, from
// a socket of its own on the bound interface.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "program/config.h"
#include "program/interface_link.h"
#include "program/net.h"
#include "program/network_setup.h"

namespace bridge {
namespace program {

class DiscoverySender {
public:
    DiscoverySender(asio::io_context& io, const BridgeConfig& config, const NetworkSetup& network);

    // Opens the socket when some input is sent by sACN; false (logged) when
    // it cannot.
    bool Open();
    // Sends when the interval has passed since the last (at once the first
    // time); nothing without the socket.
    void Send();

private:
    const BridgeConfig& config_;
    const NetworkSetup& network_;
    asio::ip::udp::socket socket_;
    Millis last_ = 0;
};

}  // namespace program
}  // namespace bridge
