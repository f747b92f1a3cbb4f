// The console's local layer of one interface: each of the 512 slots is free,
// parked (its value replaces the network's) or htp (its value is merged
// highest-level with the network's). Apply lays it, and the blackout, over
// the network's merged frame to give the frame the interface is sent. Pure,
// no allocation: Apply runs on the data path for every merged frame.
#pragma once
#include <cstdint>

#include "common/frame.h"
#include "console/slot_range.h"

namespace bridge {
namespace console {

enum class SlotMode : uint8_t { Free, Park, Htp };

class LocalLayer {
public:
    // Holds the slots of `range` in `mode` (Park or Htp; Free releases them)
    // at `value`.
    void Set(SlotMode mode, SlotRange range, uint8_t value);
    void Release(SlotRange range);
    void ReleaseAll();

    // Slots held (parked or htp).
    uint16_t Held() const { return held_; }
    // The highest held slot (1-based), 0 when none.
    uint16_t Highest() const;
    // Slot `slot` (1-based, 1..512).
    SlotMode Mode(uint16_t slot) const { return modes_[slot - 1]; }
    uint8_t Value(uint16_t slot) const { return values_[slot - 1]; }
    // Changes whenever a slot's mode or value does, so a watcher can tell
    // that the layer changed since it last looked.
    uint64_t Generation() const { return generation_; }

    // The frame for the interface: `network` (size 0: no network frame) with
    // the htp slots merged (the higher value), the parked slots replacing it,
    // a held slot beyond the network frame's length extending it (the slots
    // between are 0), then, with `blackout`, every slot 0 and the start code
    // kept. A blackout with no frame at all gives 512 zeros with start code 0:
    // a blackout means the interface sends zeros, whatever came before. Out
    // has size 0 only when there is neither a network frame nor a held slot
    // nor a blackout. `out` may be `&network`.
    void Apply(const Frame& network, bool blackout, Frame* out) const;

private:
    void Put(uint16_t index, SlotMode mode, uint8_t value);

    SlotMode modes_[kDmxSlots] = {};
    uint8_t values_[kDmxSlots] = {};
    uint16_t held_ = 0;
    uint64_t generation_ = 0;
};

}  // namespace console
}  // namespace bridge
