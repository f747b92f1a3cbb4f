/*
 * Gathers the counters of the router, routes, links and poll responder into one BridgeStatus, then
 * prints it or posts it as JSON to the writer. Status() builds a fresh snapshot on each call:
 * RouteStatus fills one entry per route and AddInputs appends those of the sending inputs. The
 * parts are held by reference and must outlive the reporter. MarkStarted and Start come first,
 * then OnTick, and Finish last, while the links can still be read.
 */
#include "program/bridge_status.h"

#include <boost/asio/ip/address_v4.hpp>
#include <cstdio>
#include <utility>

#include "program/net.h"
#include "program/state_file.h"

namespace bridge {
namespace program {

namespace {

constexpr Millis kStatusFileInterval = 1000;

std::string IpText(uint32_t ip) { return asio::ip::address_v4(ip).to_string(); }

}  // namespace

StatusReporter::StatusReporter(const BridgeConfig& config, const NetworkSetup& network, Routes& routes,
                               const Router& router, const PollResponder& polls, StatusFileWrite write)
    : config_(config), network_(network), routes_(routes), router_(router), polls_(polls), writer_(std::move(write))
{
}

void StatusReporter::MarkStarted() { started_ = NowMillis(); }

void StatusReporter::Start()
{
    // Counting from now makes the first print wait a whole status interval, while the file gets a
    // status at once.
    lastPrint_ = NowMillis();
    path_ = StatusFilePath(config_.network.statePath);
    writer_.Start(path_);
    Write();
}

void StatusReporter::OnTick(Millis now)
{
    if (now - lastWrite_ >= kStatusFileInterval) Write();
    // An interval of 0 turns the regular print off. The setting is in seconds and may have a
    // fraction: 2.5 gives 2500 ms.
    if (config_.statusInterval > 0 && now - lastPrint_ >= static_cast<Millis>(config_.statusInterval * 1000.0)) {
        lastPrint_ = now;
        Print();
    }
}

void StatusReporter::Finish(BridgeStatus* last)
{
    Print();
    Write();
    writer_.Stop();
    // A new snapshot, so it may count slightly more than the one just printed.
    if (last != nullptr) *last = Status();
    std::remove(path_.c_str());
}

BridgeStatus StatusReporter::Status()
{
    const Millis now = NowMillis();
    BridgeStatus s;
    s.uptimeMs = now - started_;
    if (HasInput(config_, Protocol::Sacn)) s.cid = CidText(network_.cid);
    s.sourceName = network_.sourceName;
    s.localAddress = network_.local.to_string();
    s.polls = polls_.Polls();
    s.pollReplies = polls_.Replies();
    s.pollsHeld = polls_.Held();
    const RouterCounters& drops = router_.Counters();
    s.sacnNotOurs = drops.sacnNotOurs;
    s.artnetNotOurs = drops.artnetNotOurs;
    // Index 0 is passed over, and reasons with a count of zero are left out of the list.
    for (size_t i = 1; i < static_cast<size_t>(sacn::Drop::Count); ++i) {
        if (drops.sacnDrops[i] != 0) s.sacnDrops.emplace_back(sacn::DropName(sacn::Drop(i)), drops.sacnDrops[i]);
    }
    for (size_t i = 1; i < static_cast<size_t>(artnet::Drop::Count); ++i) {
        if (drops.artnetDrops[i] != 0) {
            s.artnetDrops.emplace_back(artnet::DropName(artnet::Drop(i)), drops.artnetDrops[i]);
        }
    }
    for (Route& r : routes_.All()) s.universes.push_back(RouteStatus(r, now));
    AddInputs(&s);
    // Calling an empty std::function would throw, so without a source the shows stay empty.
    if (shows_) s.shows = shows_();
    return s;
}

// The universes sent from the interfaces' inputs, after the routes.
void StatusReporter::AddInputs(BridgeStatus* s)
{
    for (auto& link : routes_.Links()) {
        InputSender* in = link->Input();
        if (in == nullptr) continue;
        const LinkStatus l = link->Status();
        const InputCounters c = in->Counters();
        const InputMapping& m = in->Mapping();
        // Pass 0 is sACN, pass 1 Art-Net. An interface sending both gives two entries that repeat
        // the same framesRead, sendErrors and inputLosses, so adding these up across entries would
        // count them twice.
        for (int p = 0; p < 2; ++p) {
            if (p == 0 ? !m.sacn : !m.artnet) continue;
            UniverseStatus u;
            u.toInterface = false;
            u.sacn = p == 0;
            u.universe = u.sacn ? std::to_string(m.sacnUniverse) : PortAddressText(m.portAddress);
            u.name = (u.sacn ? "sACN " : "Art-Net ") + u.universe;
            u.framesRead = c.framesRead;
            u.packetsSent = u.sacn ? c.sacnPackets : c.artnetPackets;
            u.sendErrors = c.sendErrors;
            u.inputLosses = c.inputLosses;
            u.priority = m.priority;
            u.interface = InterfaceOf(link->Id(), l);
            s->universes.push_back(u);
        }
    }
}

UniverseStatus StatusReporter::RouteStatus(Route& r, Millis now)
{
    UniverseStatus u;
    u.toInterface = true;
    // Without sacn, artnet is used unchecked below, so each route must have one of the two.
    u.sacn = r.sacn != nullptr;
    u.universe = u.sacn ? std::to_string(r.mapping.universe) : PortAddressText(r.mapping.universe);
    u.name = MappingName(r.mapping);
    merge::SourceView views[merge::kMaxSacnSources];
    const size_t n =
        u.sacn ? r.sacn->Sources(views, merge::kMaxSacnSources) : r.artnet->Sources(views, merge::kMaxSacnSources);
    for (size_t i = 0; i < n; ++i) {
        SourceStatus src;
        src.id = u.sacn ? CidText(views[i].cid) : IpText(views[i].ip);
        src.name = views[i].name;
        src.priority = u.sacn ? views[i].priority : -1;
        // A source last seen at 4200 has age 800 when now is 5000; a time later than now gives 0
        // instead of a negative age.
        src.ageMs = now > views[i].lastSeen ? now - views[i].lastSeen : 0;
        u.sources.push_back(src);
    }
    if (r.sacn) {
        const merge::SacnCounters& c = r.sacn->Counters();
        u.packets = c.packets, u.outOfOrder = c.outOfOrder, u.merges = c.merges, u.refused = c.refused;
        u.badNames = c.badNames;
        // This count belongs to the router, so each sACN route shows the same number.
        u.malformed = router_.Counters().sacnMalformed;
    } else {
        const merge::ArtnetCounters& c = r.artnet->Counters();
        u.packets = c.packets, u.merges = c.merges, u.refused = c.ignored;
        u.malformed = router_.Counters().artnetMalformed;
    }
    const output::LossBehaviour& loss = r.loss.behaviour;
    u.loss = output::LossKindName(loss.Config().kind);
    if (loss.Config().kind == output::LossKind::Scene) u.lossLook = r.mapping.loss.look;
    u.lossState = output::LossStateName(loss.State());
    const Millis since = LossSince(r.loss);
    u.lossSinceMs = now > since ? now - since : 0;
    const LinkStatus l = r.link->Status();
    // Refreshes are added in, so this can grow while no new frames arrive.
    u.framesWritten = l.slot.written + l.slot.refreshes;
    u.framesReplaced = l.slot.replaced;
    u.interface = InterfaceOf(r.link->Id(), l);
    return u;
}

void StatusReporter::Write()
{
    // Stamped here rather than in OnTick, so that the write made by Start also counts towards the
    // interval.
    lastWrite_ = NowMillis();
    writer_.Post(StatusJson(Status()));
}

void StatusReporter::Print()
{
    const BridgeStatus status = Status();
    if (config_.statusJson) {
        std::printf("%s\n", StatusJson(status).c_str());
        // Output to a pipe is buffered in blocks; without the flush a reader would get the status
        // late.
        std::fflush(stdout);
        return;
    }
    for (const std::string& line : StatusLines(status)) std::fprintf(stderr, "vexa bridge: %s\n", line.c_str());
}

}  // namespace program
}  // namespace bridge
