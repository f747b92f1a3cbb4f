/*
 * Turns the model's records into nlohmann::json values and, through DumpJson, into text. The
 * record functions return json rather than text so that a caller can nest them in a larger
 * message, as the live feed does with LayerJson and FrameJson. They only read their arguments and
 * keep nothing between calls.
 */
#include "console/console_json.h"

#include <nlohmann/json.hpp>

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

json MappingJson(const UniverseMapping& mapping)
{
    // The universe is a number for sACN but a string for Art-Net, so a reader of this record has
    // to look at the protocol first.
    switch (mapping.protocol) {
    case UniverseMapping::Protocol::Sacn: return json{{"protocol", "sacn"}, {"universe", mapping.sacnUniverse}};
    case UniverseMapping::Protocol::Artnet: return json{{"protocol", "artnet"}, {"universe", mapping.artnetUniverse}};
    case UniverseMapping::Protocol::None: break;
    }
    // A direction without a mapping becomes JSON null, so "output" and "input" are present in
    // every interface record.
    return json(nullptr);
}

json CountersJson(const InterfaceCounters& c)
{
    return json{{"frames_written", c.framesWritten},
                {"frames_sent", c.framesSent},
                {"frames_replaced", c.framesReplaced},
                {"frames_received", c.framesReceived},
                {"frames_overwritten", c.framesOverwritten},
                {"writes_failed", c.writesFailed},
                {"reads_failed", c.readsFailed},
                {"reconnections", c.reconnections}};
}

}  // namespace

json InterfaceJson(const InterfaceRecord& record, const LocalLayer* layer, bool blackout)
{
    return json{{"id", record.id},
                {"class", record.interfaceClass},
                {"vendor_id", record.vendorId},
                {"product_id", record.productId},
                {"serial", record.serial},
                {"path", record.path},
                {"state", record.state},
                {"counters", CountersJson(record.counters)},
                {"output", MappingJson(record.output)},
                {"input", MappingJson(record.input)},
                {"local", json{{"held", layer ? layer->Held() : 0}, {"blackout", blackout}}}};
}

json FrameJson(const Frame& frame)
{
    json slots = json::array();
    // Byte 0 is the start code, so slot n is bytes[n] and lands at array index n - 1: a frame of
    // size 4 gives three slots. The second bound keeps the read inside the buffer whatever size
    // the frame claims.
    for (size_t i = 1; i < frame.size && i < kFrameBytes; ++i) slots.push_back(frame.bytes[i]);
    return json{{"start_code", frame.size ? frame.bytes[0] : 0}, {"slots", std::move(slots)}};
}

json LayerJson(const LocalLayer& layer, bool blackout)
{
    json slots = json::array();
    for (uint16_t slot = 1; slot <= kDmxSlots; ++slot) {
        const SlotMode mode = layer.Mode(slot);
        // Free slots are left out, so a reader must take a slot missing from the list as not held.
        if (mode == SlotMode::Free) continue;
        slots.push_back(
            json{{"slot", slot}, {"mode", mode == SlotMode::Park ? "park" : "htp"}, {"value", layer.Value(slot)}});
    }
    return json{{"blackout", blackout}, {"slots", std::move(slots)}};
}

json NetworkJson(const NetworkView& view)
{
    json sacn = json::array();
    for (const SacnSourceView& s : view.sacnSources)
        sacn.push_back(json{{"cid", s.cid},
                            {"name", s.name},
                            {"ip", s.ip},
                            {"universes", s.universes},
                            {"last_seen_ms", s.lastSeenMs}});
    json artnet = json::array();
    for (const ArtnetSenderView& s : view.artnetSenders)
        artnet.push_back(json{{"ip", s.ip}, {"universes", s.universes}, {"last_seen_ms", s.lastSeenMs}});
    return json{{"sacn_sources", std::move(sacn)}, {"artnet_senders", std::move(artnet)}};
}

std::string ErrorJson(const std::string& reason) { return DumpJson(json{{"error", reason}}); }

// Indent -1 gives the single line, and false keeps non-ASCII characters unescaped. The replace
// handler is needed because dump() throws on invalid UTF-8 by default, and strings such as a
// source's name or a client's own text may hold it.
std::string DumpJson(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

}  // namespace console
}  // namespace bridge
