#include "program/status_model.h"

#include <cstdio>

namespace bridge {
namespace program {

namespace {

std::string Quoted(const std::string& text)
{
    std::string out = "\"";
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '"' || c == '\\') {
            out += '\\';
            out += c;
        } else if (byte < 0x20 || byte == 0x7F) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
            out += escaped;
        } else {
            out += c;
        }
    }
    return out + "\"";
}

// Builds one JSON object field by field.
class Object {
public:
    Object& Text(const char* key, const std::string& value) { return Raw(key, Quoted(value)); }
    Object& Number(const char* key, uint64_t value) { return Raw(key, std::to_string(value)); }
    Object& Signed(const char* key, int value) { return Raw(key, std::to_string(value)); }
    Object& Raw(const char* key, const std::string& json)
    {
        text_ += (text_.size() > 1 ? "," : "") + Quoted(key) + ":" + json;
        return *this;
    }
    std::string Done() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

std::string Counts(const std::vector<std::pair<std::string, uint64_t>>& counts)
{
    Object o;
    for (const auto& c : counts) o.Number(c.first.c_str(), c.second);
    return o.Done();
}

std::string InterfaceJson(const InterfaceStatus& i)
{
    return Object()
        .Text("id", i.id)
        .Text("state", i.state)
        .Number("frames_written", i.framesWritten)
        .Number("frames_sent", i.framesSent)
        .Number("frames_received", i.framesReceived)
        .Number("writes_failed", i.writesFailed)
        .Number("reads_failed", i.readsFailed)
        .Number("reconnections", i.reconnections)
        .Done();
}

std::string UniverseJson(const UniverseStatus& u)
{
    std::string sources = "[";
    for (const SourceStatus& s : u.sources) {
        Object o;
        o.Text("id", s.id);
        if (u.sacn) o.Text("name", s.name).Signed("priority", s.priority);
        sources += (sources.size() > 1 ? "," : "") + o.Number("age_ms", s.ageMs).Done();
    }
    Object o;
    o.Text("direction", u.toInterface ? "to_interface" : "to_network")
        .Text("protocol", u.sacn ? "sacn" : "artnet")
        .Text("universe", u.universe)
        .Text("name", u.name);
    if (u.toInterface) {
        o.Raw("sources", sources + "]")
            .Number("packets", u.packets)
            .Number("malformed", u.malformed)
            .Number("out_of_order", u.outOfOrder)
            .Number("merges", u.merges)
            .Number("refused", u.refused)
            .Number("frames_written", u.framesWritten)
            .Number("frames_replaced", u.framesReplaced);
        if (u.sacn) o.Number("bad_names", u.badNames);
    } else {
        o.Number("frames_read", u.framesRead)
            .Number("packets_sent", u.packetsSent)
            .Number("send_errors", u.sendErrors)
            .Number("input_losses", u.inputLosses);
        if (u.sacn) o.Number("priority", u.priority);
    }
    return o.Raw("interface", InterfaceJson(u.interface)).Done();
}

}  // namespace

std::string LogQuoted(const std::string& text)
{
    std::string out = "\"";
    char escaped[8];
    for (size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const auto next = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
        if (byte == '"' || byte == '\\') {
            out += '\\';
            out += text[i];
        } else if (byte < 0x20 || byte == 0x7F) {
            std::snprintf(escaped, sizeof escaped, "\\x%02x", byte);
            out += escaped;
        } else if (byte == 0xC2 && next >= 0x80 && next <= 0x9F) {
            // U+0080 to U+009F in UTF-8: the C1 controls.
            std::snprintf(escaped, sizeof escaped, "\\u%04x", next);
            out += escaped;
            ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

std::vector<std::string> StatusLines(const BridgeStatus& status)
{
    std::vector<std::string> lines;
    char text[512];
    for (const UniverseStatus& u : status.universes) {
        if (u.toInterface) {
            std::snprintf(text, sizeof text,
                          "status %s -> %s: sources %zu, packets %llu, malformed %llu, out of order %llu, merges %llu, "
                          "frames written %llu, replaced %llu, interface %s",
                          u.name.c_str(), u.interface.id.c_str(), u.sources.size(),
                          static_cast<unsigned long long>(u.packets), static_cast<unsigned long long>(u.malformed),
                          static_cast<unsigned long long>(u.outOfOrder), static_cast<unsigned long long>(u.merges),
                          static_cast<unsigned long long>(u.framesWritten),
                          static_cast<unsigned long long>(u.framesReplaced), u.interface.state.c_str());
        } else {
            std::snprintf(text, sizeof text,
                          "status %s <- %s: frames read %llu, packets sent %llu, send errors %llu, interface %s",
                          u.name.c_str(), u.interface.id.c_str(), static_cast<unsigned long long>(u.framesRead),
                          static_cast<unsigned long long>(u.packetsSent), static_cast<unsigned long long>(u.sendErrors),
                          u.interface.state.c_str());
        }
        lines.emplace_back(text);
    }
    return lines;
}

std::vector<std::string> StatusReport(const BridgeStatus& status)
{
    std::vector<std::string> lines;
    std::string head = "bridge up " + std::to_string(status.uptimeMs / 1000) + " s, network " + status.localAddress +
                       ", source name " + LogQuoted(status.sourceName);
    if (!status.cid.empty()) head += ", CID " + status.cid;
    lines.push_back(head);
    const std::vector<std::string> universes = StatusLines(status);
    for (size_t i = 0; i < universes.size(); ++i) {
        lines.push_back(universes[i]);
        for (const SourceStatus& s : status.universes[i].sources) {
            std::string line = "  source " + s.id;
            if (!s.name.empty()) line += " " + LogQuoted(s.name);
            if (s.priority >= 0) line += ", priority " + std::to_string(s.priority);
            lines.push_back(line + ", last seen " + std::to_string(s.ageMs) + " ms ago");
        }
    }
    return lines;
}

std::string StatusJson(const BridgeStatus& status)
{
    std::string universes = "[";
    for (const UniverseStatus& u : status.universes) universes += (universes.size() > 1 ? "," : "") + UniverseJson(u);
    return Object()
        .Number("uptime_ms", status.uptimeMs)
        .Text("cid", status.cid)
        .Text("source_name", status.sourceName)
        .Text("local_address", status.localAddress)
        .Number("artpoll_received", status.polls)
        .Number("artpollreply_sent", status.pollReplies)
        .Number("artpoll_held", status.pollsHeld)
        .Number("sacn_not_ours", status.sacnNotOurs)
        .Number("artnet_not_ours", status.artnetNotOurs)
        .Raw("sacn_dropped", Counts(status.sacnDrops))
        .Raw("artnet_dropped", Counts(status.artnetDrops))
        .Raw("universes", universes + "]")
        .Done();
}

}  // namespace program
}  // namespace bridge
