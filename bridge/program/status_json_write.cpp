// Writing the status model as its JSON record.
#include "program/status_json.h"

namespace bridge {
namespace program {

namespace {

using Record = nlohmann::ordered_json;

// Starts as an object because an unset Record is null: with no drops the field must be {}, or
// CountsOf finds no object and the whole record is refused. A reason listed twice keeps its last
// count.
Record Counts(const std::vector<std::pair<std::string, uint64_t>>& counts)
{
    Record o = Record::object();
    for (const auto& c : counts) o[c.first] = c.second;
    return o;
}

// The keys must match those InterfaceOf asks for. It passes over a missing key, so a counter
// renamed only here reads back as 0 with no error.
Record InterfaceRecord(const InterfaceStatus& i)
{
    Record o;
    o["id"] = i.id;
    o["state"] = i.state;
    o["frames_written"] = i.framesWritten;
    o["frames_sent"] = i.framesSent;
    o["frames_received"] = i.framesReceived;
    o["writes_failed"] = i.writesFailed;
    o["reads_failed"] = i.readsFailed;
    o["reconnections"] = i.reconnections;
    return o;
}

Record SourcesRecord(const UniverseStatus& u)
{
    // An array from the start, so that a universe without sources gives [] and not null, which the
    // reader refuses.
    Record sources = Record::array();
    for (const SourceStatus& s : u.sources) {
        Record o;
        o["id"] = s.id;
        // Art-Net sources are written without these two; SourceOf then leaves the name empty and
        // the priority at -1.
        if (u.sacn) {
            o["name"] = s.name;
            o["priority"] = s.priority;
        }
        o["age_ms"] = s.ageMs;
        sources.push_back(std::move(o));
    }
    return sources;
}

// The direction picks which group of counters is written. UniverseOf asks for both groups and
// leaves the missing ones at their defaults, so a new field needs a default that fits the other
// direction.
Record UniverseRecord(const UniverseStatus& u)
{
    Record o;
    o["direction"] = u.toInterface ? "to_interface" : "to_network";
    o["protocol"] = u.sacn ? "sacn" : "artnet";
    o["universe"] = u.universe;
    o["name"] = u.name;
    if (u.toInterface) {
        o["sources"] = SourcesRecord(u);
        o["packets"] = u.packets;
        o["malformed"] = u.malformed;
        o["out_of_order"] = u.outOfOrder;
        o["merges"] = u.merges;
        o["refused"] = u.refused;
        o["frames_written"] = u.framesWritten;
        o["frames_replaced"] = u.framesReplaced;
        if (u.sacn) o["bad_names"] = u.badNames;
        o["loss"] = u.loss;
        if (!u.lossLook.empty()) o["loss_look"] = u.lossLook;
        o["loss_state"] = u.lossState;
        o["loss_since_ms"] = u.lossSinceMs;
    } else {
        o["frames_read"] = u.framesRead;
        o["packets_sent"] = u.packetsSent;
        o["send_errors"] = u.sendErrors;
        o["input_losses"] = u.inputLosses;
        // A uint8_t is stored as a JSON number: 100 is written as 100, not as a letter.
        if (u.sacn) o["priority"] = u.priority;
    }
    o["interface"] = InterfaceRecord(u.interface);
    return o;
}

}  // namespace

// The times must be finite: dump writes NaN and infinity as null, which ShowOf refuses as not a
// number, and the whole record with it.
Record ShowRecord(const ShowStatus& s)
{
    Record o;
    o["name"] = s.name;
    o["file"] = s.file;
    o["length_s"] = s.lengthS;
    o["universes"] = s.universes;
    o["plays_to"] = s.playsTo;
    o["playing"] = s.playing;
    o["started_by"] = s.startedBy;
    o["position_s"] = s.positionS;
    o["rounds"] = s.rounds;
    o["priority"] = s.priority;
    o["loop"] = s.loop;
    o["trigger"] = s.trigger;
    o["frames"] = s.frames;
    o["late_p50_ms"] = s.lateP50Ms;
    o["late_p99_ms"] = s.lateP99Ms;
    o["late_max_ms"] = s.lateMaxMs;
    return o;
}

Record StatusRecord(const BridgeStatus& status)
{
    Record o;
    o["uptime_ms"] = status.uptimeMs;
    o["cid"] = status.cid;
    o["source_name"] = status.sourceName;
    o["local_address"] = status.localAddress;
    o["artpoll_received"] = status.polls;
    o["artpollreply_sent"] = status.pollReplies;
    o["artpoll_held"] = status.pollsHeld;
    o["sacn_not_ours"] = status.sacnNotOurs;
    o["artnet_not_ours"] = status.artnetNotOurs;
    o["sacn_dropped"] = Counts(status.sacnDrops);
    o["artnet_dropped"] = Counts(status.artnetDrops);
    // Written as [] even with no universes: StatusFromRecord refuses a record without this field,
    // while `shows` may be absent.
    Record universes = Record::array();
    for (const UniverseStatus& u : status.universes) universes.push_back(UniverseRecord(u));
    o["universes"] = std::move(universes);
    Record shows = Record::array();
    for (const ShowStatus& s : status.shows) shows.push_back(ShowRecord(s));
    o["shows"] = std::move(shows);
    return o;
}

// The indent of -1 keeps the record on one line, as line breaks inside names are escaped. No line
// end is added here; WriteStatusFile does that. The replace handler is needed because dump's
// default one throws on text that is not UTF-8.
std::string StatusJson(const BridgeStatus& status)
{
    // Names come from the network: one that is not UTF-8 is written with
    // U+FFFD in its place (never refused), control characters escaped.
    return StatusRecord(status).dump(-1, ' ', false, Record::error_handler_t::replace);
}

}  // namespace program
}  // namespace bridge
