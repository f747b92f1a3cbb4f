/*
 * Answers the console's questions about interfaces, frames and snapshots from the program's live
 * parts. An id is looked up in the console outputs, and the LocalOutput found there leads to the
 * link, the last frame and the layer; the configuration adds the mappings and the directory the
 * device description. Snapshots are kept as files in the state folder, which is worked out from
 * the configuration on each call.
 */
#include "program/console_model_impl.h"

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "program/routes.h"
#include "program/snapshot_store.h"

namespace bridge {
namespace program {

namespace {

// The first mapping naming the interface decides; with none, the default record is returned.
console::UniverseMapping OutputOf(const BridgeConfig& config, const std::string& id)
{
    console::UniverseMapping m;
    for (const Mapping& mapping : config.mappings) {
        if (mapping.interfaceId != id) continue;
        if (mapping.protocol == Protocol::Sacn) {
            m.protocol = console::UniverseMapping::Protocol::Sacn;
            m.sacnUniverse = mapping.universe;
        } else {
            m.protocol = console::UniverseMapping::Protocol::Artnet;
            m.artnetUniverse = PortAddressText(mapping.universe);
        }
        break;
    }
    return m;
}

// An input sent both ways is shown by its sACN universe.
console::UniverseMapping InputOf(const BridgeConfig& config, const std::string& id)
{
    console::UniverseMapping m;
    for (const InputMapping& in : config.inputs) {
        if (in.interfaceId != id) continue;
        if (in.sacn) {
            m.protocol = console::UniverseMapping::Protocol::Sacn;
            m.sacnUniverse = in.sacnUniverse;
        } else if (in.artnet) {
            m.protocol = console::UniverseMapping::Protocol::Artnet;
            m.artnetUniverse = PortAddressText(in.portAddress);
        }
        // Stops at the first entry of this interface even if it has neither protocol set, which
        // leaves the default record.
        break;
    }
    return m;
}

}  // namespace

console::InterfaceRecord ProgramConsoleModel::RecordOf(const LocalOutput& o) const
{
    console::InterfaceRecord r;
    r.id = o.link->Id();
    VexaInterfaceInfo info{};
    // When the directory has no description, the class, ids, serial and path keep their defaults,
    // and the record still carries state, counters and mappings.
    if (directory_.Info(r.id, &info)) {
        r.interfaceClass = info.interface_class == VEXA_CLASS_FILE ? "file" : "usb";
        r.vendorId = info.vendor_id;
        r.productId = info.product_id;
        r.serial = info.serial;
        r.path = info.device_path;
    }
    // One reading of the status serves both the state and the counters, so they belong to the same
    // moment.
    const LinkStatus status = o.link->Status();
    r.state = InterfaceOf(r.id, status).state;
    const VexaStatus& l = status.library;
    r.counters.framesWritten = l.frames_written;
    r.counters.framesSent = l.frames_sent;
    r.counters.framesReplaced = l.frames_replaced;
    r.counters.framesReceived = l.frames_received;
    r.counters.framesOverwritten = l.frames_overwritten;
    r.counters.writesFailed = l.writes_failed;
    r.counters.readsFailed = l.reads_failed;
    r.counters.reconnections = l.reconnections;
    r.output = OutputOf(config_, r.id);
    r.input = InputOf(config_, r.id);
    return r;
}

std::vector<console::InterfaceRecord> ProgramConsoleModel::Interfaces() const
{
    std::vector<console::InterfaceRecord> all;
    for (size_t i = 0; i < outputs_.Count(); ++i) all.push_back(RecordOf(outputs_.At(i)));
    return all;
}

bool ProgramConsoleModel::OutputFrame(std::string_view id, Frame* frame) const
{
    // False means the id is not driven. True can still come with a frame of size 0, when nothing
    // has been sent yet.
    const LocalOutput* o = outputs_.Find(id);
    if (o == nullptr) return false;
    *frame = o->out;
    return true;
}

bool ProgramConsoleModel::InputFrame(std::string_view id, Frame* frame) const
{
    const LocalOutput* o = outputs_.Find(id);
    return o != nullptr && o->link->LatestInput(frame);
}

// The layer stays owned by the outputs. After changing it, the caller has to call LayerChanged,
// which has the frame made anew and offered.
console::LocalLayer* ProgramConsoleModel::Layer(std::string_view id)
{
    LocalOutput* o = outputs_.Find(id);
    return o == nullptr ? nullptr : &o->layer;
}

// Calling an empty std::function would throw, so an unset source gives an empty view.
console::NetworkView ProgramConsoleModel::Network() const { return network_ ? network_() : console::NetworkView{}; }

// Goes to standard error, since standard output may be carrying status records as JSON lines.
void ProgramConsoleModel::Log(const std::string& line) { std::fprintf(stderr, "vexa bridge: %s\n", line.c_str()); }

std::vector<console::SnapshotInfo> ProgramConsoleModel::Snapshots() const
{
    std::vector<console::SnapshotInfo> all;
    // An entry with an error is passed on with its text, not left out.
    for (const SnapshotEntry& e : ListSnapshots(StateFolder(config_.network.statePath))) {
        all.push_back({e.name, e.interfaceId, e.hasTaken, e.taken, e.error});
    }
    return all;
}

console::SnapshotResult ProgramConsoleModel::TakeSnapshot(const std::string& name, const std::string& id,
                                                          console::SnapshotInfo* taken, std::string* error)
{
    const LocalOutput* o = outputs_.Find(id);
    if (o == nullptr) {
        *error = "no interface " + id;
        return console::SnapshotResult::NotFound;
    }
    if (o->out.size == 0) {
        *error = "interface " + id + " has been sent nothing yet";
        return console::SnapshotResult::BadRequest;
    }
    // The same time goes into the file and into the answer, so both agree.
    const int64_t now = static_cast<int64_t>(std::time(nullptr));
    if (!SaveSnapshot(StateFolder(config_.network.statePath), name, id, o->out, now, error)) {
        return console::SnapshotResult::Failed;
    }
    *taken = {name, id, true, now, std::string()};
    return console::SnapshotResult::Ok;
}

console::SnapshotResult ProgramConsoleModel::SnapshotFrame(const std::string& name, Frame* frame,
                                                           std::string* error) const
{
    const std::string folder = StateFolder(config_.network.statePath);
    std::error_code e;
    // Tested before reading, to tell a missing snapshot (NotFound) from one that cannot be read
    // (Failed). With the error code, exists does not throw, and a failed check counts as missing.
    if (!std::filesystem::exists(std::filesystem::u8path(SnapshotPath(folder, name)), e)) {
        *error = "no snapshot " + name;
        return console::SnapshotResult::NotFound;
    }
    // Read into a local first, so `frame` is left untouched on failure.
    show::Snapshot snapshot;
    if (!ReadSnapshotFile(folder, name, &snapshot, error)) return console::SnapshotResult::Failed;
    *frame = snapshot.frame;
    return console::SnapshotResult::Ok;
}

}  // namespace program
}  // namespace bridge
