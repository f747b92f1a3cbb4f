/*
 * Turns the configuration's mappings into routes, each with a merge and a pointer to the link of
 * its interface, and its input mappings into senders attached to those links. Links are made on
 * first use and shared by interface id. Routes and inputs come first, then the ready handlers,
 * then the start of the links, since the handlers cover only the links and routes that exist when
 * they are set.
 */
#include "program/routes.h"

#include <cstdio>
#include <utility>

#include "program/loss_config.h"
#include "program/net.h"

namespace bridge {
namespace program {

bool HasInput(const BridgeConfig& config, Protocol p)
{
    for (const InputMapping& in : config.inputs) {
        if (p == Protocol::Sacn ? in.sacn : in.artnet) return true;
    }
    return false;
}

InterfaceStatus InterfaceOf(const std::string& id, const LinkStatus& l)
{
    InterfaceStatus i;
    i.id = id;
    // A link not open is waiting whatever state the library reports; an open one is running or
    // else disconnected.
    i.state = !l.open ? "waiting" : l.library.state == VEXA_STATE_RUNNING ? "running" : "disconnected";
    i.framesWritten = l.library.frames_written;
    i.framesSent = l.library.frames_sent;
    i.framesReceived = l.library.frames_received;
    i.writesFailed = l.library.writes_failed;
    i.readsFailed = l.library.reads_failed;
    i.reconnections = l.library.reconnections;
    return i;
}

// Two mappings of one interface id get the same link, which keeps the name of the first.
InterfaceLink* Routes::LinkFor(const std::string& id, const std::string& name)
{
    for (auto& link : links_) {
        if (link->Id() == id) return link.get();
    }
    // The loss policy is the routes' (RouteLoss): the slot only holds.
    output::OutputConfig output = config_.output;
    output.policy = output::LossPolicy::Hold;
    links_.emplace_back(new InterfaceLink(id, name, output));
    return links_.back().get();
}

void Routes::MakeRoutes()
{
    for (const Mapping& m : config_.mappings) {
        Route r;
        r.mapping = m;
        if (m.protocol == Protocol::Sacn) {
            // Exactly one of the two mergers is set, by protocol; the other stays null.
            r.sacn.reset(new merge::SacnMerger(m.universe));
        } else {
            r.artnet.reset(new merge::ArtnetMerger(m.universe, m.mode));
        }
        r.link = LinkFor(m.interfaceId, MappingName(m));
        r.loss.behaviour = output::LossBehaviour(LossConfigOf(m, config_.output));
        if (m.loss.hasKind && m.loss.kind == output::LossKind::Scene) r.loss.behaviour.SetScene(m.loss.scene);
        r.loss.text = LossText(m, config_.output);
        r.loss.madeAt = NowMillis();
        routes_.push_back(std::move(r));
    }
}

bool Routes::MakeInputs(asio::io_context& io, const NetworkSetup& network, std::string* error)
{
    for (const InputMapping& in : config_.inputs) {
        inputs_.emplace_back(new InputSender(io, in, network.cid, network.sourceName, network.targets));
        // Open leaves its reason in error, which is then wrapped with the interface's id. Senders
        // opened before a failure stay attached to their links.
        if (!inputs_.back()->Open(error)) {
            *error = "interface " + in.interfaceId + ": cannot open a socket to send (" + *error + ")";
            return false;
        }
        LinkFor(in.interfaceId, InputName(in))->SetInput(inputs_.back().get());
    }
    return true;
}

void Routes::HandReadyTo(const std::function<void(const std::vector<size_t>*)>& ready)
{
    // Sized once before the loop: the handlers keep pointers to these elements, so resizing it
    // later would leave them dangling.
    feeds_.assign(links_.size(), {});
    for (size_t k = 0; k < links_.size(); ++k) {
        for (size_t i = 0; i < routes_.size(); ++i) {
            if (routes_[i].link == links_[k].get()) feeds_[k].push_back(i);
        }
        // A link that only carries an input feeds no route and gets no handler.
        if (feeds_[k].empty()) continue;
        const std::vector<size_t>* feeds = &feeds_[k];
        links_[k]->SetReadyHandler([ready, feeds] { ready(feeds); });
    }
}

void Routes::StartLinks()
{
    for (auto& link : links_) link->Start();
}

void Routes::StopLinks()
{
    for (auto& link : links_) link->Stop();
}

bool Routes::Has(Protocol p) const
{
    for (const Route& r : routes_) {
        if (r.mapping.protocol == p) return true;
    }
    return false;
}

std::string Routes::StateOf(const std::string& interfaceId)
{
    for (auto& link : links_) {
        if (link->Id() == interfaceId) return InterfaceOf(interfaceId, link->Status()).state;
    }
    // An id without a link reads the same as a link not yet open.
    return "waiting";
}

}  // namespace program
}  // namespace bridge
