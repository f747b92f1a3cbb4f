// Universes the bridge receives beside its routes' (the shows' triggers).
#pragma once
#include <cstdint>

#include "artnet/artnet_packet.h"
#include "common/frame.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

// Universes watched beside the routes' (the shows' triggers): their data
// packets are decoded and handed over, whether a route takes them or not.
class UniverseWatch {
public:
    virtual bool WatchesSacn(uint16_t universe) const = 0;
    virtual bool WatchesArtnet(uint16_t portAddress) const = 0;
    virtual void OnSacnData(const sacn::DataPacket& data, Millis now) = 0;
    virtual void OnArtDmx(uint32_t ip, const artnet::DmxPacket& dmx, Millis now) = 0;
    virtual void Tick(Millis now) = 0;

protected:
    ~UniverseWatch() = default;
};

}  // namespace program
}  // namespace bridge
