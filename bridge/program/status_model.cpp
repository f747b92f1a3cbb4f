/*
 * Turns the status model into text for people: the log's status lines and the longer report of
 * `vexa bridge --status`. StatusReport builds on the other functions: after the bridge's own line
 * it pairs each line of StatusLines with the sources of the universe at the same index, and it
 * ends with one ShowLine per show. Source names in the report go through LogQuoted. The functions
 * only read the model and keep nothing between calls.
 */
#include "program/status_model.h"

#include <cstdio>

namespace bridge {
namespace program {

std::string LogQuoted(const std::string& text)
{
    std::string out = "\"";
    char escaped[8];
    for (size_t i = 0; i < text.size(); ++i) {
        // Unsigned, since where char is signed a byte from 0x80 up would be negative, pass the
        // test for below 0x20 and be escaped in the middle of a letter.
        const auto byte = static_cast<unsigned char>(text[i]);
        // 0 at the end of the text, so a lone 0xC2 there is copied as it is.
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
            // The escape stands for both bytes; without this step the second would follow it as a
            // stray byte.
            ++i;
        } else {
            out += text[i];
        }
    }
    return out + "\"";
}

// Gives exactly one line per universe, in the model's order, which StatusReport needs to index
// both lists alike. snprintf cuts a line at 511 characters.
std::vector<std::string> StatusLines(const BridgeStatus& status)
{
    std::vector<std::string> lines;
    char text[512];
    for (const UniverseStatus& u : status.universes) {
        if (u.toInterface) {
            std::snprintf(text, sizeof text,
                          "status %s -> %s: sources %zu, packets %llu, malformed %llu, out of order %llu, merges %llu, "
                          "frames written %llu, replaced %llu, interface %s, loss %s%s%s: %s",
                          u.name.c_str(), u.interface.id.c_str(), u.sources.size(),
                          static_cast<unsigned long long>(u.packets), static_cast<unsigned long long>(u.malformed),
                          static_cast<unsigned long long>(u.outOfOrder), static_cast<unsigned long long>(u.merges),
                          static_cast<unsigned long long>(u.framesWritten),
                          static_cast<unsigned long long>(u.framesReplaced), u.interface.state.c_str(), u.loss.c_str(),
                          u.lossLook.empty() ? "" : " ", u.lossLook.c_str(), u.lossState.c_str());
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
    // Whole seconds, rounded down: 61999 ms gives 61.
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
            // A priority of 0 is a real one and is shown; only -1, for none, is left out.
            if (s.priority >= 0) line += ", priority " + std::to_string(s.priority);
            lines.push_back(line + ", last seen " + std::to_string(s.ageMs) + " ms ago");
        }
    }
    for (const ShowStatus& s : status.shows) lines.push_back(ShowLine(s));
    return lines;
}

std::string ShowLine(const ShowStatus& s)
{
    char times[96];
    std::snprintf(times, sizeof times, " at %.1f s of %.1f s", s.positionS, s.lengthS);
    std::string line = "show " + s.name + ": ";
    // Position and starter are printed only while the show plays, though the model may still hold
    // them afterwards.
    line += s.playing ? "playing" + std::string(times) + " (" + s.startedBy + ")" : std::string("not playing");
    line += ", priority " + std::to_string(s.priority) + (s.loop ? ", looped" : "");
    std::string to;
    // The separator goes before each id but the first: 2468 and 1357 give "2468, 1357".
    for (const std::string& id : s.playsTo) to += (to.empty() ? "" : ", ") + id;
    line += to.empty() ? ", to no interface" : ", to " + to;
    // Does not depend on `playing`: the figures are of the last play, so a show that has ended
    // still reports how late it ran. Without frames there is no lateness to give.
    if (s.frames != 0) {
        char late[96];
        std::snprintf(late, sizeof late, "; %llu frames, late p99 %.1f ms, max %.1f ms",
                      static_cast<unsigned long long>(s.frames), s.lateP99Ms, s.lateMaxMs);
        line += late;
    }
    if (!s.trigger.empty()) line += "; trigger " + s.trigger;
    return line;
}

}  // namespace program
}  // namespace bridge
