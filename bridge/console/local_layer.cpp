/*
 * Keeps a mode and a value for each slot and lays them over a network frame. Every edit goes
 * through Put, which keeps held_ and generation_ in step with the arrays; Apply uses held_ and
 * Highest to size the frame.
 */
#include "console/local_layer.h"

#include <algorithm>
#include <cstring>

namespace bridge {
namespace console {

void LocalLayer::Put(uint16_t index, SlotMode mode, uint8_t value)
{
    if (mode == SlotMode::Free) value = 0;
    // Writing the same state again must not move the generation, or live feeds would resend an
    // unchanged layer.
    if (modes_[index] == mode && values_[index] == value) return;
    if (modes_[index] == SlotMode::Free) ++held_;
    if (mode == SlotMode::Free) --held_;
    modes_[index] = mode;
    values_[index] = value;
    ++generation_;
}

void LocalLayer::Set(SlotMode mode, SlotRange range, uint8_t value)
{
    // Slots count from 1 and the arrays from 0, so a range must not start at 0.
    for (unsigned slot = range.first; slot <= range.last && slot <= kDmxSlots; ++slot)
        Put(static_cast<uint16_t>(slot - 1), mode, value);
}

void LocalLayer::Release(SlotRange range) { Set(SlotMode::Free, range, 0); }

void LocalLayer::ReleaseAll() { Release(SlotRange{1, static_cast<uint16_t>(kDmxSlots)}); }

uint16_t LocalLayer::Highest() const
{
    if (held_ == 0) return 0;
    for (size_t i = kDmxSlots; i > 0; --i)
        if (modes_[i - 1] != SlotMode::Free) return static_cast<uint16_t>(i);
    return 0;
}

void LocalLayer::Apply(const Frame& network, bool blackout, Frame* out) const
{
    const uint16_t size = std::min<uint16_t>(network.size, kFrameBytes);
    if (out != &network) std::memcpy(out->bytes, network.bytes, size);
    if (size == 0) out->bytes[0] = 0;  // no network frame: level data
    // Held slots beyond the network frame extend it with zeros up to them.
    const uint16_t from = std::max<uint16_t>(size, 1);
    // Size counts the start code: with a network size of 3 and slot 10 held, length is 11 and
    // bytes 3 to 10 are zeroed.
    const uint16_t length = std::max<uint16_t>(size, held_ ? static_cast<uint16_t>(Highest() + 1) : 0);
    if (length > from) std::memset(out->bytes + from, 0, length - from);
    out->size = length;
    if (blackout) {
        // Without a frame to darken, blackout still produces a full one of zeros. It overrides
        // parked slots too, and the start code is kept.
        if (out->size == 0) out->size = kFrameBytes;
        std::memset(out->bytes + 1, 0, out->size - 1u);
        return;
    }
    for (size_t slot = 1; slot < out->size; ++slot) {
        const SlotMode mode = modes_[slot - 1];
        if (mode == SlotMode::Park)
            out->bytes[slot] = values_[slot - 1];
        else if (mode == SlotMode::Htp)
            out->bytes[slot] = std::max(out->bytes[slot], values_[slot - 1]);
    }
}

}  // namespace console
}  // namespace bridge
