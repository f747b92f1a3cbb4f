#include "program/loss_ticker.h"

#include <chrono>

namespace bridge {
namespace program {

LossTicker::LossTicker(boost::asio::io_context& io, Router& router, size_t routes) : router_(router)
{
    for (size_t i = 0; i < routes; ++i) timers_.emplace_back(new Timer(io));
}

void LossTicker::Wake(size_t index, Millis at)
{
    if (index >= timers_.size()) return;
    Timer& t = *timers_[index];
    if (t.armed && t.at <= at) return;
    t.armed = true;
    t.at = at;
    // NowMillis counts the steady clock's milliseconds.
    t.timer.expires_at(std::chrono::steady_clock::time_point(std::chrono::milliseconds(at)));
    t.timer.async_wait([this, index, &t](const boost::system::error_code& e) {
        if (e) return;  // cancelled: a newer wake took its place, or the end
        t.armed = false;
        router_.Advance(index);
    });
}

void LossTicker::Stop()
{
    for (auto& t : timers_) {
        t->timer.cancel();
        t->armed = false;
    }
}

}  // namespace program
}  // namespace bridge
