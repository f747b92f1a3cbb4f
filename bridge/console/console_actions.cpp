#include "console/console_actions.h"

#include <string>

namespace bridge {
namespace console {

namespace {

std::string From(std::string_view peer) { return "console: " + std::string(peer.empty() ? "?" : peer) + " "; }

}  // namespace

void ApplyLocalSet(ConsoleModel& model, std::string_view id, LocalLayer& layer,
                   const LocalSetRequest& request, std::string_view peer)
{
    if (request.slots.empty()) return;
    std::string slots;
    for (const SlotValue& entry : request.slots) {
        layer.Set(request.mode, entry.range, entry.value);
        slots += (slots.empty() ? "" : ", ") + SlotRangesText({entry.range}) + "=" + std::to_string(entry.value);
    }
    model.LayerChanged(id);
    model.Log(From(peer) + (request.mode == SlotMode::Park ? "parks" : "holds htp") + " slots " + slots + " of " +
              std::string(id));
}

void ApplyLocalRelease(ConsoleModel& model, std::string_view id, LocalLayer& layer,
                       const LocalReleaseRequest& request, std::string_view peer)
{
    if (request.all) {
        layer.ReleaseAll();
    } else {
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
