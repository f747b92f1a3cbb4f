// The network side of the bridge: one I/O thread (this one) receives sACN and
// Art-Net datagrams, decodes them, feeds the mergers and hands merged frames
// to the interfaces; it answers ArtPoll and sends sACN universe discovery. A
// 100 ms timer runs the mergers' loss timers, logs their events and prints
// the status. Each interface whose input goes to the network has a reader
// thread that sends its frames itself (InterfaceLink, InputSender).
#include "program/bridge_run.h"

#include <asio.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "artnet/artnet_packet.h"
#include "merge/artnet_merger.h"
#include "merge/sacn_merger.h"
#include "policy/poll_reply_limiter.h"
#include "program/interface_link.h"
#include "program/network_setup.h"
#include "program/platform.h"
#include "program/state_file.h"
#include "program/status_file.h"
#include "program/status_model.h"
#include "program/status_writer.h"
#include "sacn/sacn_encode.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

namespace {

using asio::ip::udp;

constexpr auto kTick = std::chrono::milliseconds(100);
constexpr Millis kDiscoveryInterval = 10000;
constexpr int kReceiveBuffer = 4 * 1024 * 1024;
constexpr Millis kStatusFileInterval = 1000;
// ArtPoll's flag: send ArtPollReply whenever the node's conditions change.
constexpr uint8_t kPollReplyOnChange = 0x02;
constexpr size_t kMaxTalkers = 8;

struct Route {
    Mapping mapping;
    std::unique_ptr<merge::SacnMerger> sacn;
    std::unique_ptr<merge::ArtnetMerger> artnet;
    InterfaceLink* link = nullptr;
    uint64_t offeredSerial = 0;
    bool sourcesGone = true;
};

std::string IpText(uint32_t ip) { return asio::ip::address_v4(ip).to_string(); }

// The Art-Net ports: one ArtPollReply each answers a poll.
uint32_t ArtnetPortCount(const BridgeConfig& config)
{
    uint32_t ports = 0;
    for (const Mapping& m : config.mappings) ports += m.protocol == Protocol::Artnet ? 1 : 0;
    for (const InputMapping& in : config.inputs) ports += in.artnet ? 1 : 0;
    return ports;
}

// One socket on sACN's port, with the buffer its datagrams arrive in. A
// socket may join only so many multicast groups (Linux: 20 by default,
// net.ipv4.igmp_max_memberships), so the bridge opens another on the same
// port when a join is refused for that reason.
struct SacnReceiver {
    explicit SacnReceiver(asio::io_context& io) : socket(io) {}
    udp::socket socket;
    std::array<uint8_t, 1500> buffer{};
    udp::endpoint from;
};

// A synchronisation universe a source names, and the socket that joined its
// group for it.
struct SyncGroup {
    uint16_t address = 0;
    SacnReceiver* joinedOn = nullptr;  // none: a mapped universe's group, or the join failed
};

class Bridge {
public:
    Bridge(const BridgeConfig& config, StatusFileWrite writeStatus)
        : config_(config),
          artnetSocket_(io_),
          discoverySocket_(io_),
          tick_(io_),
          signals_(io_, SIGINT, SIGTERM),
          end_(io_),
          pollLimiter_(ArtnetPortCount(config)),
          statusWriter_(std::move(writeStatus))
    {
    }

    int Run(BridgeStatus* last)
    {
        std::string error;
        if (!SetUpNetwork(config_, &network_, &error)) {
            std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        MakeRoutes();
        if (!MakeInputs(&error) || !OpenSockets()) {
            if (!error.empty()) std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        for (auto& link : links_) link->Start();
        started_ = NowMillis();
        signals_.async_wait([this](const asio::error_code& e, int signal) {
            if (e) return;
            std::fprintf(stderr, "vexa bridge: signal %d, ending\n", signal);
            io_.stop();
        });
        if (config_.duration > 0) {
            end_.expires_after(std::chrono::milliseconds(static_cast<long>(config_.duration * 1000)));
            end_.async_wait([this](const asio::error_code& e) {
                if (!e) io_.stop();
            });
        }
        receiving_ = true;
        for (auto& receiver : sacnReceivers_) ReceiveSacn(*receiver);
        ReceiveArtnet();
        SendDiscovery();
        AnnounceStart();
        ScheduleTick();
        lastStatus_ = NowMillis();
        statusPath_ = StatusFilePath(config_.network.statePath);
        statusWriter_.Start(statusPath_);
        WriteStatus();
        std::fprintf(stderr, "vexa bridge: running (%zu to interfaces, %zu from interfaces; network %s)\n",
                     routes_.size(), inputs_.size(), network_.local.to_string().c_str());
        io_.run();
        // The last status while the interfaces are still open, written too:
        // the writer has ended before the file is removed, so that nothing
        // it still had comes after.
        PrintStatus();
        WriteStatus();
        statusWriter_.Stop();
        if (last != nullptr) *last = Status();
        std::remove(statusPath_.c_str());
        for (auto& link : links_) link->Stop();
        std::fprintf(stderr, "vexa bridge: ended\n");
        return 0;
    }

private:
    InterfaceLink* LinkFor(const std::string& id, const std::string& name)
    {
        for (auto& link : links_) {
            if (link->Id() == id) return link.get();
        }
        links_.emplace_back(new InterfaceLink(id, name, config_.output));
        return links_.back().get();
    }

    void MakeRoutes()
    {
        for (const Mapping& m : config_.mappings) {
            Route r;
            r.mapping = m;
            if (m.protocol == Protocol::Sacn) {
                r.sacn.reset(new merge::SacnMerger(m.universe));
            } else {
                r.artnet.reset(new merge::ArtnetMerger(m.universe, m.mode));
            }
            r.link = LinkFor(m.interfaceId, MappingName(m));
            routes_.push_back(std::move(r));
        }
    }

    bool MakeInputs(std::string* error)
    {
        for (const InputMapping& in : config_.inputs) {
            inputs_.emplace_back(new InputSender(io_, in, network_.cid, network_.sourceName, network_.targets));
            if (!inputs_.back()->Open(error)) {
                *error = "interface " + in.interfaceId + ": cannot open a socket to send (" + *error + ")";
                return false;
            }
            LinkFor(in.interfaceId, InputName(in))->SetInput(inputs_.back().get());
        }
        return true;
    }

    bool Has(Protocol p) const
    {
        for (const Route& r : routes_) {
            if (r.mapping.protocol == p) return true;
        }
        return false;
    }

    bool HasInput(Protocol p) const
    {
        for (const InputMapping& in : config_.inputs) {
            if (p == Protocol::Sacn ? in.sacn : in.artnet) return true;
        }
        return false;
    }

    bool Bind(udp::socket& socket, uint16_t port, const char* what)
    {
        asio::error_code e;
        socket.open(udp::v4(), e);
        if (!e) socket.set_option(asio::socket_base::reuse_address(true), e);
        if (!e) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), e);
        // Room for bursts (a console sending every universe at once): the
        // system caps the size at its own limit, which is not an error.
        asio::error_code ignored;
        if (!e) socket.set_option(asio::socket_base::receive_buffer_size(kReceiveBuffer), ignored);
        if (e) {
            std::fprintf(stderr, "vexa bridge: cannot receive %s on UDP port %u: %s\n", what,
                         static_cast<unsigned>(port), e.message().c_str());
            return false;
        }
        return true;
    }

    bool OpenSockets()
    {
        if (Has(Protocol::Sacn)) {
            if (!AddSacnReceiver()) return false;
            for (const Route& r : routes_) {
                if (r.mapping.protocol == Protocol::Sacn) JoinGroup(r.mapping.universe, MappingName(r.mapping));
            }
        }
        // Art-Net's port is taken also for inputs alone: controllers find
        // the bridge's ports by ArtPoll.
        if ((Has(Protocol::Artnet) || HasInput(Protocol::Artnet)) && !Bind(artnetSocket_, artnet::kPort, "Art-Net")) {
            return false;
        }
        if (artnetSocket_.is_open()) {
            // The start-up ArtPollReply goes to the directed broadcast.
            asio::error_code e;
            artnetSocket_.set_option(asio::socket_base::broadcast(true), e);
        }
        if (HasInput(Protocol::Sacn)) {
            asio::error_code e;
            discoverySocket_.open(udp::v4(), e);
            if (!e) discoverySocket_.set_option(asio::ip::multicast::outbound_interface(network_.local), e);
            if (e) {
                std::fprintf(stderr, "vexa bridge: cannot open the discovery socket: %s\n", e.message().c_str());
                return false;
            }
        }
        return true;
    }

    // Another socket on sACN's port for further groups. Each takes only
    // the groups joined on it (else every socket would get every group's
    // datagrams and each would be counted once per socket); all feed the
    // same handling.
    bool AddSacnReceiver()
    {
        sacnReceivers_.emplace_back(new SacnReceiver(io_));
        SacnReceiver& receiver = *sacnReceivers_.back();
        if (!Bind(receiver.socket, sacn::kPort, "sACN")) {
            sacnReceivers_.pop_back();
            return false;
        }
        asio::error_code e;
        if (!ReceiveOnlyJoinedGroups(receiver.socket, &e)) {
            std::fprintf(stderr, "vexa bridge: sACN: cannot limit a socket to its own groups: %s\n",
                         e.message().c_str());
        }
        if (receiving_) ReceiveSacn(receiver);
        return true;
    }

    void ReceiveSacn(SacnReceiver& r)
    {
        r.socket.async_receive_from(asio::buffer(r.buffer), r.from,
                                    [this, &r](const asio::error_code& e, std::size_t size) {
                                        if (e == asio::error::operation_aborted) return;
                                        if (!e) OnSacn(r.buffer.data(), size);
                                        DrainQueued(r.socket, r.buffer, &r.from, &Bridge::OnSacn);
                                        ReceiveSacn(r);
                                    });
    }

    void ReceiveArtnet()
    {
        if (!artnetSocket_.is_open()) return;
        artnetSocket_.async_receive_from(asio::buffer(artnetBuffer_), artnetFrom_,
                                         [this](const asio::error_code& e, std::size_t size) {
                                             if (e == asio::error::operation_aborted) return;
                                             if (!e) OnArtnet(artnetBuffer_.data(), size);
                                             DrainQueued(artnetSocket_, artnetBuffer_, &artnetFrom_, &Bridge::OnArtnet);
                                             ReceiveArtnet();
                                         });
    }

    // Datagrams already queued on the socket are taken at once, without a
    // round through the reactor each; a bounded number, so that the other
    // socket and the timers are served in a burst too.
    void DrainQueued(udp::socket& socket, std::array<uint8_t, 1500>& buffer, udp::endpoint* from,
                     void (Bridge::*handle)(const uint8_t*, size_t))
    {
        constexpr int kMaxQueued = 64;
        for (int i = 0; i < kMaxQueued && socket.available() > 0; ++i) {
            asio::error_code e;
            const size_t size = socket.receive_from(asio::buffer(buffer), *from, 0, e);
            if (e) return;
            (this->*handle)(buffer.data(), size);
        }
    }

    void OnSacn(const uint8_t* data, size_t size)
    {
        sacn::Packet packet;
        const sacn::Drop drop = sacn::Decode(data, size, &packet);
        if (drop != sacn::Drop::None) {
            ++sacnMalformed_[static_cast<size_t>(drop)];
            ++sacnMalformedTotal_;
            return;
        }
        const Millis now = NowMillis();
        for (Route& r : routes_) {
            if (!r.sacn) continue;
            if (packet.kind == sacn::Kind::Data && packet.data.universe == r.mapping.universe) {
                // Only a sync address the merge now follows is joined: other
                // packets could fill the short list with addresses no source
                // of this universe uses, and it is left once none names it.
                const uint16_t address = packet.data.syncAddress;
                if (r.sacn->OnData(packet.data, now) && address != 0 && r.sacn->NamesSync(address)) JoinSync(address);
            } else if (packet.kind == sacn::Kind::Sync) {
                r.sacn->OnSync(packet.sync, now);
            }
            Forward(r);
        }
    }

    // Joins sACN universe's multicast group on the bound interface, on the
    // newest sACN socket, or on a new one when that socket has as many
    // groups as the system allows; a failure is logged, and unicast packets
    // are still taken. Returns the socket that joined, or none.
    SacnReceiver* JoinGroup(uint16_t universe, const std::string& what)
    {
        asio::error_code e;
        const asio::ip::address_v4 group(sacn::MulticastAddress(universe));
        const auto join = asio::ip::multicast::join_group(group, network_.local);
        sacnReceivers_.back()->socket.set_option(join, e);
        if (e == asio::error::no_buffer_space && AddSacnReceiver()) {
            e.clear();
            sacnReceivers_.back()->socket.set_option(join, e);
        }
        if (e) {
            std::fprintf(stderr, "vexa bridge: %s: cannot join %s (%s); unicast packets are still taken\n",
                         what.c_str(), group.to_string().c_str(), e.message().c_str());
            return nullptr;
        }
        return sacnReceivers_.back().get();
    }

    // A synchronisation packet goes to its own universe's multicast group,
    // which the bridge joins when a data packet of a mapped universe first
    // names it, and leaves once no source names it (a few at a time: a
    // source naming more is not followed, and that is logged once while the
    // list is full; only addresses that are universes, 1-63999). Called for
    // every data packet the merge took: the short list is looked at first.
    void JoinSync(uint16_t syncAddress)
    {
        if (syncAddress < sacn::kMinUniverse || syncAddress > sacn::kMaxUniverse) return;
        for (size_t i = 0; i < syncGroupCount_; ++i) {
            if (syncGroups_[i].address == syncAddress) return;
        }
        if (syncGroupCount_ == syncGroups_.size()) {
            if (!syncJoinFull_) {
                std::fprintf(stderr, "vexa bridge: sACN sync %u: not joined, already %zu sync groups\n",
                             static_cast<unsigned>(syncAddress), syncGroups_.size());
            }
            syncJoinFull_ = true;
            return;
        }
        SyncGroup& g = syncGroups_[syncGroupCount_++];
        g.address = syncAddress;
        g.joinedOn = nullptr;
        for (const Route& r : routes_) {
            if (r.sacn && r.mapping.universe == syncAddress) return;  // a mapped universe: joined already
        }
        g.joinedOn = JoinGroup(syncAddress, "sACN sync " + std::to_string(syncAddress));
    }

    bool SyncNamed(uint16_t syncAddress) const
    {
        for (const Route& r : routes_) {
            if (r.sacn && r.sacn->NamesSync(syncAddress)) return true;
        }
        return false;
    }

    // After the mergers' loss timers: the groups of sync universes that no
    // source names any more (lost, ended, or moved to another) are left, so
    // that a long run never fills the short list with stale ones.
    void LeaveUnnamedSync()
    {
        for (size_t i = 0; i < syncGroupCount_;) {
            if (SyncNamed(syncGroups_[i].address)) {
                ++i;
                continue;
            }
            LeaveSyncGroup(syncGroups_[i]);
            syncGroups_[i] = syncGroups_[--syncGroupCount_];
            syncJoinFull_ = false;
        }
    }

    void LeaveSyncGroup(const SyncGroup& g)
    {
        if (g.joinedOn == nullptr) return;
        asio::error_code e;
        const asio::ip::address_v4 group(sacn::MulticastAddress(g.address));
        g.joinedOn->socket.set_option(asio::ip::multicast::leave_group(group, network_.local), e);
        if (e) {
            std::fprintf(stderr, "vexa bridge: sACN sync %u: cannot leave %s (%s)\n", static_cast<unsigned>(g.address),
                         group.to_string().c_str(), e.message().c_str());
        }
    }

    void OnArtnet(const uint8_t* data, size_t size)
    {
        artnet::Packet packet;
        const artnet::Drop drop = artnet::Decode(data, size, &packet);
        if (drop != artnet::Drop::None) {
            ++artnetMalformed_[static_cast<size_t>(drop)];
            // Other nodes' packets (ArtPollReply, ...) are well-formed, only
            // not for the bridge: counted by reason, not as malformed.
            if (drop != artnet::Drop::OpCode) ++artnetMalformedTotal_;
            return;
        }
        if (packet.kind == artnet::Kind::Poll) {
            ReplyToPoll(packet.poll);
            return;
        }
        const Millis now = NowMillis();
        const uint32_t ip = artnetFrom_.address().is_v4() ? artnetFrom_.address().to_v4().to_uint() : 0;
        for (Route& r : routes_) {
            if (!r.artnet) continue;
            if (packet.kind == artnet::Kind::Dmx) r.artnet->OnDmx(ip, packet.dmx, now);
            if (packet.kind == artnet::Kind::Sync) r.artnet->OnSync(ip, now);
            Forward(r);
        }
    }

    // One ArtPollReply per Art-Net port (interfaces receiving, then those
    // sending), told apart by BindIndex, to the poller's address: at once,
    // or, for a poller answered within the last second or beyond the budget
    // of all answers, later, once for all its polls held (SendHeldReplies).
    // A poller that asks for replies whenever the node's conditions change
    // is remembered for them.
    void ReplyToPoll(const artnet::PollPacket& poll)
    {
        ++polls_;
        if (!artnetFrom_.address().is_v4()) return;
        const udp::endpoint to(artnetFrom_.address(), artnet::kPort);
        if ((poll.flags & kPollReplyOnChange) != 0) RememberTalker(to);
        artnet::PollPacket answer;
        if (pollLimiter_.OnPoll(to.address().to_v4().to_uint(), poll, NowMillis(), &answer)) SendReplies(answer, to);
    }

    void SendHeldReplies(Millis now)
    {
        policy::PollAnswer due;
        while (pollLimiter_.Due(now, &due)) {
            SendReplies(due.poll, udp::endpoint(asio::ip::address_v4(due.ip), artnet::kPort));
        }
    }

    void RememberTalker(const udp::endpoint& to)
    {
        for (const udp::endpoint& t : talkers_) {
            if (t == to) return;
        }
        // A bounded list: a flood of pollers cannot grow it.
        if (talkers_.size() == kMaxTalkers) talkers_.erase(talkers_.begin());
        talkers_.push_back(to);
    }

    void SendReplies(const artnet::PollPacket& poll, const udp::endpoint& to)
    {
        uint8_t bindIndex = 0;
        for (const Route& r : routes_) {
            if (!r.artnet) continue;
            ++bindIndex;
            const size_t sources = r.artnet->SourceCount();
            PollReplyPort port{r.mapping.universe,
                               true,
                               sources != 0,
                               sources > 1,
                               r.mapping.mode == merge::MergeMode::Ltp,
                               r.mapping.interfaceId,
                               StateOf(r.mapping.interfaceId)};
            SendPollReply(poll, port, bindIndex, to);
        }
        for (const InputMapping& in : config_.inputs) {
            if (!in.artnet) continue;
            ++bindIndex;
            SendPollReply(
                poll,
                PollReplyPort{in.portAddress, false, false, false, false, in.interfaceId, StateOf(in.interfaceId)},
                bindIndex, to);
        }
    }

    std::string StateOf(const std::string& interfaceId)
    {
        for (auto& link : links_) {
            if (link->Id() == interfaceId) return InterfaceOf(interfaceId, link->Status()).state;
        }
        return "waiting";
    }

    // The states of the interfaces behind the Art-Net ports, in port order.
    std::string ArtnetPortStates()
    {
        std::string states;
        for (const Route& r : routes_) {
            if (r.artnet) states += StateOf(r.mapping.interfaceId) + ",";
        }
        for (const InputMapping& in : config_.inputs) {
            if (in.artnet) states += StateOf(in.interfaceId) + ",";
        }
        return states;
    }

    // Unprompted replies: once at start to the Art-Net destinations (the
    // directed broadcast, or the unicast ones), then whenever an interface
    // behind a port changes state, to the pollers that asked for that.
    void AnnounceStart()
    {
        if (!artnetSocket_.is_open()) return;
        portStates_ = ArtnetPortStates();
        if (portStates_.empty()) return;
        for (const udp::endpoint& to : network_.targets.artnet) SendReplies(artnet::PollPacket{}, to);
    }

    void AnnounceChanges()
    {
        if (!artnetSocket_.is_open() || portStates_.empty()) return;
        std::string states = ArtnetPortStates();
        if (states == portStates_) return;
        portStates_ = std::move(states);
        for (const udp::endpoint& to : talkers_) SendReplies(artnet::PollPacket{}, to);
    }

    void SendPollReply(const artnet::PollPacket& poll, const PollReplyPort& port, uint8_t bindIndex,
                       const udp::endpoint& to)
    {
        if (poll.targeted && (port.portAddress < poll.targetBottom || port.portAddress > poll.targetTop)) return;
        std::array<uint8_t, artnet::layout::kPollReplySize> reply{};
        const size_t size = EncodePortReply(network_, port, bindIndex, polls_, reply.data(), reply.size());
        asio::error_code e;
        if (size != 0) artnetSocket_.send_to(asio::buffer(reply.data(), size), to, 0, e);
        if (size != 0 && !e) ++pollReplies_;
    }

    // Universe discovery: the universes this bridge sends, every 10 s.
    void SendDiscovery()
    {
        if (!discoverySocket_.is_open()) return;
        const Millis now = NowMillis();
        if (lastDiscovery_ != 0 && now - lastDiscovery_ < kDiscoveryInterval) return;
        lastDiscovery_ = now;
        std::array<uint8_t, sacn::layout::kDiscoveryMax> packet{};
        const size_t size = EncodeDiscoveryPacket(config_.inputs, network_, packet.data(), packet.size());
        for (const udp::endpoint& to : network_.discoveryTo) {
            asio::error_code e;
            if (size != 0) discoverySocket_.send_to(asio::buffer(packet.data(), size), to, 0, e);
        }
    }

    // Hands a renewed merge to the interface, or tells it the sources are gone.
    void Forward(Route& r)
    {
        const uint64_t serial = r.sacn ? r.sacn->OutputSerial() : r.artnet->OutputSerial();
        if (serial == r.offeredSerial) return;
        r.offeredSerial = serial;
        const Frame& frame = r.sacn ? r.sacn->Output() : r.artnet->Output();
        if (frame.size != 0) {
            r.sourcesGone = false;
            r.link->Offer(frame);
        } else if (!r.sourcesGone) {
            r.sourcesGone = true;
            r.link->SourcesGone();
        }
    }

    void LogEvents(Route& r)
    {
        merge::SourceEvent e;
        while (r.sacn ? r.sacn->PopEvent(&e) : r.artnet->PopEvent(&e)) {
            // A name from the network is escaped: it cannot end the line or forge another.
            const std::string who = r.sacn ? LogQuoted(e.name) + " (" + CidText(e.cid) + ")" : IpText(e.ip);
            // sACN's synchronisation is per source, Art-Net's per port.
            const bool aboutSource =
                r.sacn || (e.kind != merge::EventKind::SyncFallback && e.kind != merge::EventKind::SyncResumed);
            std::fprintf(stderr, "vexa bridge: %s: %s%s%s\n", MappingName(r.mapping).c_str(), merge::EventName(e.kind),
                         aboutSource ? " " : "", aboutSource ? who.c_str() : "");
        }
    }

    void ScheduleTick()
    {
        tick_.expires_after(kTick);
        tick_.async_wait([this](const asio::error_code& e) {
            if (e) return;
            const Millis now = NowMillis();
            for (Route& r : routes_) {
                if (r.sacn) r.sacn->Tick(now);
                if (r.artnet) r.artnet->Tick(now);
                Forward(r);
                LogEvents(r);
            }
            LeaveUnnamedSync();
            SendDiscovery();
            AnnounceChanges();
            SendHeldReplies(now);
            if (now - lastStatusFile_ >= kStatusFileInterval) WriteStatus();
            if (config_.statusInterval > 0 &&
                now - lastStatus_ >= static_cast<Millis>(config_.statusInterval * 1000.0)) {
                lastStatus_ = now;
                PrintStatus();
            }
            ScheduleTick();
        });
    }

    BridgeStatus Status()
    {
        const Millis now = NowMillis();
        BridgeStatus s;
        s.uptimeMs = now - started_;
        if (HasInput(Protocol::Sacn)) s.cid = CidText(network_.cid);
        s.sourceName = network_.sourceName;
        s.localAddress = network_.local.to_string();
        s.polls = polls_;
        s.pollReplies = pollReplies_;
        s.pollsHeld = pollLimiter_.Counters().held;
        for (size_t i = 1; i < static_cast<size_t>(sacn::Drop::Count); ++i) {
            if (sacnMalformed_[i] != 0) s.sacnDrops.emplace_back(sacn::DropName(sacn::Drop(i)), sacnMalformed_[i]);
        }
        for (size_t i = 1; i < static_cast<size_t>(artnet::Drop::Count); ++i) {
            if (artnetMalformed_[i] != 0) {
                s.artnetDrops.emplace_back(artnet::DropName(artnet::Drop(i)), artnetMalformed_[i]);
            }
        }
        for (Route& r : routes_) s.universes.push_back(RouteStatus(r, now));
        for (auto& link : links_) {
            InputSender* in = link->Input();
            if (in == nullptr) continue;
            const LinkStatus l = link->Status();
            const InputCounters c = in->Counters();
            const InputMapping& m = in->Mapping();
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
                s.universes.push_back(u);
            }
        }
        return s;
    }

    UniverseStatus RouteStatus(Route& r, Millis now)
    {
        UniverseStatus u;
        u.toInterface = true;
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
            src.ageMs = now > views[i].lastSeen ? now - views[i].lastSeen : 0;
            u.sources.push_back(src);
        }
        if (r.sacn) {
            const merge::SacnCounters& c = r.sacn->Counters();
            u.packets = c.packets, u.outOfOrder = c.outOfOrder, u.merges = c.merges, u.refused = c.refused;
            u.badNames = c.badNames;
            u.malformed = sacnMalformedTotal_;
        } else {
            const merge::ArtnetCounters& c = r.artnet->Counters();
            u.packets = c.packets, u.merges = c.merges, u.refused = c.ignored;
            u.malformed = artnetMalformedTotal_;
        }
        const LinkStatus l = r.link->Status();
        u.framesWritten = l.slot.written + l.slot.refreshes;
        u.framesReplaced = l.slot.replaced;
        u.interface = InterfaceOf(r.link->Id(), l);
        return u;
    }

    static InterfaceStatus InterfaceOf(const std::string& id, const LinkStatus& l)
    {
        InterfaceStatus i;
        i.id = id;
        i.state = !l.open ? "waiting" : l.library.state == VEXA_STATE_RUNNING ? "running" : "disconnected";
        i.framesWritten = l.library.frames_written;
        i.framesSent = l.library.frames_sent;
        i.framesReceived = l.library.frames_received;
        i.writesFailed = l.library.writes_failed;
        i.readsFailed = l.library.reads_failed;
        i.reconnections = l.library.reconnections;
        return i;
    }

    // The status for `vexa bridge --status`: made here, written to the
    // file by the status writer's thread, so that no wait on the disk holds
    // up the packets.
    void WriteStatus()
    {
        lastStatusFile_ = NowMillis();
        statusWriter_.Post(StatusJson(Status()));
    }

    void PrintStatus()
    {
        const BridgeStatus status = Status();
        if (config_.statusJson) {
            std::printf("%s\n", StatusJson(status).c_str());
            std::fflush(stdout);
            return;
        }
        for (const std::string& line : StatusLines(status)) std::fprintf(stderr, "vexa bridge: %s\n", line.c_str());
    }

    const BridgeConfig& config_;
    NetworkSetup network_;
    asio::io_context io_;
    // sACN's sockets: the first, and more when it has as many groups as allowed.
    std::vector<std::unique_ptr<SacnReceiver>> sacnReceivers_;
    bool receiving_ = false;
    udp::socket artnetSocket_;
    udp::socket discoverySocket_;
    asio::steady_timer tick_;
    asio::signal_set signals_;
    asio::steady_timer end_;
    // The input senders outlive the links whose reader threads use them.
    std::vector<std::unique_ptr<InputSender>> inputs_;
    std::vector<std::unique_ptr<InterfaceLink>> links_;
    std::vector<Route> routes_;
    std::array<SyncGroup, 8> syncGroups_{};  // sync universes sources name now
    size_t syncGroupCount_ = 0;
    bool syncJoinFull_ = false;
    std::array<uint8_t, 1500> artnetBuffer_{};
    udp::endpoint artnetFrom_;
    uint64_t sacnMalformed_[static_cast<size_t>(sacn::Drop::Count)] = {};
    uint64_t artnetMalformed_[static_cast<size_t>(artnet::Drop::Count)] = {};
    uint64_t sacnMalformedTotal_ = 0;
    uint64_t artnetMalformedTotal_ = 0;
    uint64_t polls_ = 0;
    uint64_t pollReplies_ = 0;
    Millis started_ = 0;
    Millis lastStatus_ = 0;
    Millis lastDiscovery_ = 0;
    std::string statusPath_;
    std::vector<udp::endpoint> talkers_;
    std::string portStates_;
    Millis lastStatusFile_ = 0;
    policy::PollReplyLimiter pollLimiter_;
    StatusWriter statusWriter_;
};

}  // namespace

int RunBridge(const BridgeConfig& config, BridgeStatus* last, StatusFileWrite writeStatus)
{
    Bridge bridge(config, std::move(writeStatus));
    return bridge.Run(last);
}

}  // namespace program
}  // namespace bridge
