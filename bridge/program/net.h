// The bridge's event loop, sockets and timers are Boost.Asio's (header-only),
// so that the console's HTTP/WebSocket server runs on the same loop. The
// program's code names them by these short names.
#pragma once
#include <boost/asio/error.hpp>
#include <boost/system/error_code.hpp>

namespace bridge {
namespace program {

namespace asio = boost::asio;
using error_code = boost::system::error_code;

}  // namespace program
}  // namespace bridge
