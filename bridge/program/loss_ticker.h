// The timers of the routes' loss behaviours: one per route, armed only
// while its behaviour waits or fades (Router::HandLossWakesTo), so a bridge
// whose outputs show the network or a still look has none running. When
// one fires, the route is forwarded (Router::Advance): its frame for that
// moment goes to the interface, or, while the interface is busy, once it is
// ready, so a fade runs at the interface's pace and never faster than a
// frame on the wire.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <cstddef>
#include <memory>
#include <vector>

#include "common/frame.h"
#include "program/router.h"

namespace bridge {
namespace program {

class LossTicker {
public:
    LossTicker(boost::asio::io_context& io, Router& router, size_t routes);

    // Route `index` is to be forwarded at `at` (NowMillis's clock); an
    // earlier time already asked for stands.
    void Wake(size_t index, Millis at);
    void Stop();

private:
    struct Timer {
        explicit Timer(boost::asio::io_context& io) : timer(io) {}
        boost::asio::steady_timer timer;
        bool armed = false;
        Millis at = 0;
    };

    Router& router_;
    std::vector<std::unique_ptr<Timer>> timers_;
};

}  // namespace program
}  // namespace bridge
