/*
 * Carries out a set, a release or a blackout on the console's model and writes the log line for
 * it. The two layer actions edit the LocalLayer in place and then call LayerChanged, which tells
 * the model that the outgoing frame must be recomputed. The log line comes last and opens with the
 * peer's address, or "?" when that is empty.
 */
#include "console/console_actions.h"

#include <string>

namespace bridge {
namespace console {

namespace {

std::string From(std::string_view peer) { return "console: " + std::string(peer.empty() ? "?" : peer) + " "; }

// Whether the request takes a slot that is not already held in its mode:
// a fader dragged over slots it holds moves values only, and is not logged
// at every step.
bool TakesSlots(const LocalLayer& layer, const LocalSetRequest& request)
{
    for (const SlotValue& entry : request.slots)
        for (unsigned slot = entry.range.first; slot <= entry.range.last; ++slot)
            if (layer.Mode(static_cast<uint16_t>(slot)) != request.mode) return true;
    return false;
}

}  // namespace

void ApplyLocalSet(ConsoleModel& model, std::string_view id, LocalLayer& layer, const LocalSetRequest& request,
                   std::string_view peer)
{
    if (request.slots.empty()) return;
    // Asked before the loop below: once Set has run, the requested slots are already in the mode
    // and a new hold would go unlogged.
    const bool takes = TakesSlots(layer, request);
    std::string slots;
    for (const SlotValue& entry : request.slots) {
        layer.Set(request.mode, entry.range, entry.value);
        slots += (slots.empty() ? "" : ", ") + SlotRangesText({entry.range}) + "=" + std::to_string(entry.value);
    }
    model.LayerChanged(id);
    if (!takes) return;
    model.Log(From(peer) + (request.mode == SlotMode::Park ? "parks" : "holds htp") + " slots " + slots + " of " +
              std::string(id));
}

void ApplyLocalRelease(ConsoleModel& model, std::string_view id, LocalLayer& layer, const LocalReleaseRequest& request,
                       std::string_view peer)
{
    if (request.all) {
        layer.ReleaseAll();
    } else {
        // A release with neither `all` nor a slot range changes nothing, so the model is not
        // notified and nothing is logged.
        if (request.slots.empty()) return;
        for (const SlotRange& range : request.slots) layer.Release(range);
    }
    model.LayerChanged(id);
    model.Log(From(peer) + "releases " + (request.all ? "every slot" : "slots " + SlotRangesText(request.slots)) +
              " of " + std::string(id));
}

void ApplyBlackout(ConsoleModel& model, bool on, std::string_view peer)
{
    model.SetBlackout(on);
    model.Log(From(peer) + "turns the blackout " + (on ? "on" : "off"));
}

}  // namespace console
}  // namespace bridge
