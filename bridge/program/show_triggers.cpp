/*
 * Watches one slot per triggered show and calls start_ when its level rises to the threshold. The
 * router's datagrams reach the matching triggers' mergers, and Look then compares the merged level
 * with the state remembered in `up`. Tick also ends in Look, so a level lost with its sources
 * counts as down and can rise again.
 */
#include "program/show_triggers.h"

#include <cstdio>

namespace bridge {
namespace program {

ShowTriggers::ShowTriggers(const BridgeConfig& config, Start start) : start_(std::move(start))
{
    for (const ShowSetting& s : config.shows) {
        if (!s.trigger.enabled) continue;
        Trigger t;
        t.show = s.name;
        t.at = s.trigger;
        if (s.trigger.protocol == Protocol::Sacn) {
            // Each trigger owns its merger, even when two shows watch the same universe.
            t.sacn.reset(new merge::SacnMerger(s.trigger.universe));
        } else {
            t.artnet.reset(new merge::ArtnetMerger(s.trigger.universe, merge::MergeMode::Htp));
        }
        triggers_.push_back(std::move(t));
    }
}

std::vector<uint16_t> ShowTriggers::SacnUniverses() const
{
    std::vector<uint16_t> out;
    for (const Trigger& t : triggers_) {
        if (t.sacn) out.push_back(t.at.universe);
    }
    return out;
}

bool ShowTriggers::HasArtnet() const
{
    for (const Trigger& t : triggers_) {
        if (t.artnet) return true;
    }
    return false;
}

bool ShowTriggers::WatchesSacn(uint16_t universe) const
{
    for (const Trigger& t : triggers_) {
        if (t.sacn && t.at.universe == universe) return true;
    }
    return false;
}

bool ShowTriggers::WatchesArtnet(uint16_t portAddress) const
{
    for (const Trigger& t : triggers_) {
        if (t.artnet && t.at.universe == portAddress) return true;
    }
    return false;
}

void ShowTriggers::OnSacnData(const sacn::DataPacket& data, Millis now)
{
    for (Trigger& t : triggers_) {
        // The loop goes on after a match, since several shows may be triggered from one universe.
        if (!t.sacn || t.at.universe != data.universe) continue;
        t.sacn->OnData(data, now);
        Look(t);
    }
}

void ShowTriggers::OnArtDmx(uint32_t ip, const artnet::DmxPacket& dmx, Millis now)
{
    for (Trigger& t : triggers_) {
        if (!t.artnet || t.at.universe != dmx.portAddress) continue;
        t.artnet->OnDmx(ip, dmx, now);
        Look(t);
    }
}

void ShowTriggers::Tick(Millis now)
{
    for (Trigger& t : triggers_) {
        if (t.sacn) t.sacn->Tick(now);
        if (t.artnet) t.artnet->Tick(now);
        // Their sources' comings and goings are not logged: not the bridge's universes.
        merge::SourceEvent e;
        while (t.sacn ? t.sacn->PopEvent(&e) : t.artnet->PopEvent(&e)) {
        }
        Look(t);
    }
}

void ShowTriggers::Look(Trigger& t)
{
    const Frame& f = t.sacn ? t.sacn->Output() : t.artnet->Output();
    // Slots index the frame directly, so slot 512 needs a size of at least 513. A slot beyond the
    // frame, or an empty frame, reads as 0.
    const uint8_t level = t.at.slot < f.size ? f.bytes[t.at.slot] : 0;
    const bool up = level >= t.at.level;
    // With a threshold of 128, the levels 0, 127, 200, 130, 0, 128 start the show twice: at 200
    // and at the last 128.
    const bool rose = up && !t.up;
    t.up = up;
    if (!rose) return;
    std::fprintf(stderr, "vexa bridge: show %s triggered (slot %u at %u)\n", t.show.c_str(),
                 static_cast<unsigned>(t.at.slot), static_cast<unsigned>(level));
    start_(t.show);
}

}  // namespace program
}  // namespace bridge
