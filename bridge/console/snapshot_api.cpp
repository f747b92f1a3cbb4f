/*
 * Lists snapshots, takes one from an interface and plays one into an interface's local layer. The
 * requests are checked before the model is asked for anything, and the model's failures are mapped
 * to a status with its own reason. Playing copies the stored frame into the layer slot by slot,
 * then tells the model that the layer changed and answers with its new state.
 */
#include "console/snapshot_api.h"

#include "common/utc_time.h"
#include "console/console_json.h"
#include "console/route_helpers.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

int StatusOf(SnapshotResult result)
{
    switch (result) {
    case SnapshotResult::Ok: return 200;
    case SnapshotResult::BadRequest: return 400;
    case SnapshotResult::NotFound: return 404;
    case SnapshotResult::Failed: return 500;
    }
    return 500;
}

json EntryJson(const SnapshotInfo& s)
{
    json o;
    o["name"] = s.name;
    o["interface"] = s.interfaceId;
    char taken[kUtcTextBytes + 1] = "";
    // "taken" is present in either case, null when there is no time or it cannot be formatted, so
    // clients need not test for the key.
    if (s.hasTaken && FormatUtc(s.taken, taken)) {
        o["taken"] = taken;
    } else {
        o["taken"] = nullptr;
    }
    if (!s.error.empty()) o["error"] = s.error;
    return o;
}

bool CheckName(const std::string& name, std::string* error)
{
    if (const char* problem = show::SnapshotNameProblem(name)) {
        *error = "'" + name + "' is not a snapshot's name (" + problem + ")";
        return false;
    }
    return true;
}

}  // namespace

HttpResponse ListSnapshotsRoute(const ConsoleModel& model)
{
    json list = json::array();
    for (const SnapshotInfo& s : model.Snapshots()) list.push_back(EntryJson(s));
    return Answer(200, json{{"snapshots", std::move(list)}});
}

HttpResponse TakeSnapshotRoute(ConsoleModel& model, const json& body, std::string_view peer)
{
    std::string name, id, error;
    if (!TextField(body, "name", true, &name, &error) || !TextField(body, "interface", true, &id, &error) ||
        !OnlyKeys(body, {"name", "interface"}, &error) || !CheckName(name, &error)) {
        return Refuse(400, error);
    }
    SnapshotInfo taken;
    const SnapshotResult result = model.TakeSnapshot(name, id, &taken, &error);
    if (result != SnapshotResult::Ok) return Refuse(StatusOf(result), error);
    // Logged only once the model has succeeded; refused requests leave no line from here.
    model.Log(From(peer) + "takes snapshot " + name + " of " + id);
    return Answer(201, EntryJson(taken));
}

HttpResponse PlaySnapshotRoute(ConsoleModel& model, const std::string& name, const json& body, std::string_view peer)
{
    // The mode starts as "park" because TextField leaves it alone when the body has none.
    std::string id, mode = "park", error;
    if (!CheckName(name, &error) || !TextField(body, "interface", true, &id, &error) ||
        !TextField(body, "mode", false, &mode, &error) || !OnlyKeys(body, {"interface", "mode"}, &error)) {
        return Refuse(400, error);
    }
    if (mode != "park" && mode != "htp") return Refuse(400, "\"mode\" is \"park\" or \"htp\"");
    // The layer and the frame are both obtained before the first Set, so a refusal for either
    // leaves the layer unchanged.
    LocalLayer* layer = model.Layer(id);
    if (layer == nullptr) return Refuse(404, "no interface " + id);
    Frame frame;
    const SnapshotResult result = model.SnapshotFrame(name, &frame, &error);
    if (result != SnapshotResult::Ok) return Refuse(StatusOf(result), error);
    const SlotMode slotMode = mode == "park" ? SlotMode::Park : SlotMode::Htp;
    // Byte 0 is the start code, so slot n is bytes[n] and a frame of size 4 sets slots 1-3. An
    // empty frame sets none. Slots past the frame's end keep whatever hold they had.
    for (uint16_t slot = 1; slot < frame.size; ++slot) layer->Set(slotMode, SlotRange{slot, slot}, frame.bytes[slot]);
    model.LayerChanged(id);
    // The size test keeps an empty frame from being logged as ending at -1; it reads "slots 1-0".
    model.Log(From(peer) + "plays snapshot " + name + " on " + id + " (" + mode + ", slots 1-" +
              std::to_string(frame.size > 0 ? frame.size - 1 : 0) + ")");
    return Answer(200, LayerJson(*layer, model.Blackout()));
}

}  // namespace console
}  // namespace bridge
