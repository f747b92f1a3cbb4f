// What `vexa record` keeps of the network: each universe's datagrams decoded
// and merged as the bridge merges them (the same mergers, from Routes), and
// each merged frame that changed handed to the show's writer with its time.
// A universe is recorded as the bridge would send it to an interface: its
// sources' merge, size 0 once they have all gone.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "common/frame.h"
#include "program/routes.h"
#include "route/universe_index.h"
#include "sacn/sacn_packet.h"
#include "artnet/artnet_packet.h"
#include "show/show_writer.h"

namespace bridge {
namespace program {

struct TakerCounters {
    uint64_t datagrams = 0;  // of the recorded universes, taken by a merge
    uint64_t dropped = 0;    // malformed, or of a universe not recorded
};

class ShowTaker {
public:
    // `routes` (made, never started) give the universes in the show's order
    // and their mergers; `writer` has been started with them.
    ShowTaker(Routes& routes, show::ShowWriter& writer);

    // Called with each sACN sync address a source's latest levels name, so
    // that its group can be joined.
    void HandSyncNamesTo(std::function<void(uint16_t)> handle) { onSyncNamed_ = std::move(handle); }

    // `now` is the time of the show (ticks since its start), `millis` the
    // mergers' clock.
    void OnSacn(const uint8_t* data, size_t size, Millis millis, show::Ticks now);
    void OnArtnet(const uint8_t* data, size_t size, uint32_t ip, Millis millis, show::Ticks now);
    // The mergers' loss timers, then the writer's.
    void Tick(Millis millis, show::Ticks now);

    // The writer's last answer: not Ok once it stopped (the sink failed).
    show::WriteResult Result() const { return result_; }
    const TakerCounters& Counters() const { return counters_; }

private:
    // The universe numbered `index` was touched: its merge goes to the show
    // when it changed.
    void Keep(size_t index, show::Ticks now);

    std::vector<Route>& routes_;
    show::ShowWriter& writer_;
    std::vector<uint64_t> kept_;  // each universe's output serial last written
    route::UniverseIndex sacnIndex_{sacn::kMaxUniverse + 1};
    route::UniverseIndex artnetIndex_{artnet::kMaxPortAddress + 1};
    std::function<void(uint16_t)> onSyncNamed_;
    show::WriteResult result_ = show::WriteResult::Ok;
    TakerCounters counters_;
};

}  // namespace program
}  // namespace bridge
