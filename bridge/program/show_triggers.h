// The shows' triggers: a slot of an sACN universe or Art-Net Port-Address,
// merged as the bridge merges its universes, whose level rising from below
// the trigger's level to it or over starts the show (a console's button).
// Only the rise starts: a button held does not start the show again, and a
// level that stays up after the show was stopped starts it only when it has
// been down and rises again. Sources lost count as level 0. On the I/O
// thread, watching the router's datagrams (UniverseWatch).
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "merge/artnet_merger.h"
#include "merge/sacn_merger.h"
#include "program/config.h"
#include "program/universe_watch.h"

namespace bridge {
namespace program {

class ShowTriggers final : public UniverseWatch {
public:
    using Start = std::function<void(const std::string& show)>;

    // A trigger per show of `config` that has one.
    ShowTriggers(const BridgeConfig& config, Start start);

    bool Any() const { return !triggers_.empty(); }
    // The trigger universes to receive (sACN's multicast groups to join).
    std::vector<uint16_t> SacnUniverses() const;
    bool HasArtnet() const;

    bool WatchesSacn(uint16_t universe) const override;
    bool WatchesArtnet(uint16_t portAddress) const override;
    void OnSacnData(const sacn::DataPacket& data, Millis now) override;
    void OnArtDmx(uint32_t ip, const artnet::DmxPacket& dmx, Millis now) override;
    void Tick(Millis now) override;

private:
    struct Trigger {
        std::string show;
        ShowTrigger at;
        std::unique_ptr<merge::SacnMerger> sacn;
        std::unique_ptr<merge::ArtnetMerger> artnet;
        bool up = false;  // the level is at the trigger's or over
    };
    void Look(Trigger& t);

    std::vector<Trigger> triggers_;
    Start start_;
};

}  // namespace program
}  // namespace bridge
