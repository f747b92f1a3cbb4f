// The network side of the bridge: one I/O thread (this one) receives sACN and
// Art-Net datagrams, decodes them, feeds the mergers and hands merged frames
// to the interfaces' writers; a 100 ms timer runs the mergers' loss timers,
// logs their events and prints the status line.
#include "program/bridge_run.h"

#include <asio.hpp>
#include <array>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

#include "artnet/artnet_packet.h"
#include "merge/artnet_merger.h"
#include "merge/sacn_merger.h"
#include "program/interface_writer.h"
#include "sacn/sacn_packet.h"

namespace bridge {
namespace program {

namespace {

using asio::ip::udp;

constexpr auto kTick = std::chrono::milliseconds(100);

struct Route {
    Mapping mapping;
    std::unique_ptr<merge::SacnMerger> sacn;
    std::unique_ptr<merge::ArtnetMerger> artnet;
    std::unique_ptr<InterfaceWriter> writer;
    uint64_t offeredSerial = 0;
    bool sourcesGone = true;
};

std::string CidText(const sacn::Cid& cid)
{
    char text[40];
    const uint8_t* b = cid.bytes;
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

std::string IpText(uint32_t ip) { return asio::ip::address_v4(ip).to_string(); }

class Bridge {
public:
    explicit Bridge(const BridgeConfig& config)
        : config_(config), sacnSocket_(io_), artnetSocket_(io_), tick_(io_), signals_(io_, SIGINT, SIGTERM), end_(io_)
    {
    }

    int Run()
    {
        for (const Mapping& m : config_.mappings) {
            Route r;
            r.mapping = m;
            if (m.protocol == Protocol::Sacn) {
                r.sacn.reset(new merge::SacnMerger(m.universe));
            } else {
                r.artnet.reset(new merge::ArtnetMerger(m.universe, m.mode));
            }
            r.writer.reset(new InterfaceWriter(m.interfaceId, MappingName(m), config_.output));
            routes_.push_back(std::move(r));
        }
        if (!OpenSockets()) return 3;
        for (Route& r : routes_) r.writer->Start();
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
        ReceiveSacn();
        ReceiveArtnet();
        ScheduleTick();
        lastStatus_ = NowMillis();
        std::fprintf(stderr, "vexa bridge: running (%zu mapping%s)\n", routes_.size(), routes_.size() == 1 ? "" : "s");
        io_.run();
        // The last status while the interfaces are still open.
        PrintStatus();
        for (Route& r : routes_) r.writer->Stop();
        std::fprintf(stderr, "vexa bridge: ended\n");
        return 0;
    }

private:
    bool Has(Protocol p) const
    {
        for (const Route& r : routes_) {
            if (r.mapping.protocol == p) return true;
        }
        return false;
    }

    bool Bind(udp::socket& socket, uint16_t port, const char* what)
    {
        asio::error_code e;
        socket.open(udp::v4(), e);
        if (!e) socket.set_option(asio::socket_base::reuse_address(true), e);
        if (!e) socket.bind(udp::endpoint(asio::ip::address_v4::any(), port), e);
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
            if (!Bind(sacnSocket_, sacn::kPort, "sACN")) return false;
            for (const Route& r : routes_) {
                if (r.mapping.protocol != Protocol::Sacn) continue;
                asio::error_code e;
                const asio::ip::address_v4 group(sacn::MulticastAddress(r.mapping.universe));
                sacnSocket_.set_option(asio::ip::multicast::join_group(group), e);
                if (e) {
                    std::fprintf(stderr, "vexa bridge: %s: cannot join %s (%s); unicast packets are still taken\n",
                                 MappingName(r.mapping).c_str(), group.to_string().c_str(), e.message().c_str());
                }
            }
        }
        if (Has(Protocol::Artnet) && !Bind(artnetSocket_, artnet::kPort, "Art-Net")) return false;
        return true;
    }

    void ReceiveSacn()
    {
        if (!sacnSocket_.is_open()) return;
        sacnSocket_.async_receive_from(asio::buffer(sacnBuffer_), sacnFrom_,
                                       [this](const asio::error_code& e, std::size_t size) {
                                           if (e == asio::error::operation_aborted) return;
                                           if (!e) OnSacn(size);
                                           ReceiveSacn();
                                       });
    }

    void ReceiveArtnet()
    {
        if (!artnetSocket_.is_open()) return;
        artnetSocket_.async_receive_from(asio::buffer(artnetBuffer_), artnetFrom_,
                                         [this](const asio::error_code& e, std::size_t size) {
                                             if (e == asio::error::operation_aborted) return;
                                             if (!e) OnArtnet(size);
                                             ReceiveArtnet();
                                         });
    }

    void OnSacn(size_t size)
    {
        sacn::Packet packet;
        const sacn::Drop drop = sacn::Decode(sacnBuffer_.data(), size, &packet);
        if (drop != sacn::Drop::None) {
            ++sacnMalformed_[static_cast<size_t>(drop)];
            ++sacnMalformedTotal_;
            return;
        }
        const Millis now = NowMillis();
        for (Route& r : routes_) {
            if (!r.sacn) continue;
            if (packet.kind == sacn::Kind::Data && packet.data.universe == r.mapping.universe) {
                r.sacn->OnData(packet.data, now);
            } else if (packet.kind == sacn::Kind::Sync) {
                r.sacn->OnSync(packet.sync, now);
            }
            Forward(r, now);
        }
    }

    void OnArtnet(size_t size)
    {
        artnet::Packet packet;
        const artnet::Drop drop = artnet::Decode(artnetBuffer_.data(), size, &packet);
        if (drop != artnet::Drop::None) {
            ++artnetMalformed_[static_cast<size_t>(drop)];
            ++artnetMalformedTotal_;
            return;
        }
        const Millis now = NowMillis();
        const uint32_t ip = artnetFrom_.address().is_v4() ? artnetFrom_.address().to_v4().to_uint() : 0;
        for (Route& r : routes_) {
            if (!r.artnet) continue;
            if (packet.kind == artnet::Kind::Dmx) r.artnet->OnDmx(ip, packet.dmx, now);
            if (packet.kind == artnet::Kind::Sync) r.artnet->OnSync(ip, now);
            Forward(r, now);
        }
    }

    // Hands a renewed merge to the interface, or tells it the sources are gone.
    void Forward(Route& r, Millis)
    {
        const uint64_t serial = r.sacn ? r.sacn->OutputSerial() : r.artnet->OutputSerial();
        if (serial == r.offeredSerial) return;
        r.offeredSerial = serial;
        const Frame& frame = r.sacn ? r.sacn->Output() : r.artnet->Output();
        if (frame.size != 0) {
            r.sourcesGone = false;
            r.writer->Offer(frame);
        } else if (!r.sourcesGone) {
            r.sourcesGone = true;
            r.writer->SourcesGone();
        }
    }

    void LogEvents(Route& r)
    {
        merge::SourceEvent e;
        while (r.sacn ? r.sacn->PopEvent(&e) : r.artnet->PopEvent(&e)) {
            const std::string who = r.sacn ? "\"" + std::string(e.name) + "\" (" + CidText(e.cid) + ")" : IpText(e.ip);
            const bool aboutSource =
                e.kind != merge::EventKind::SyncFallback && e.kind != merge::EventKind::SyncResumed;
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
                Forward(r, now);
                LogEvents(r);
            }
            if (config_.statusInterval > 0 &&
                now - lastStatus_ >= static_cast<Millis>(config_.statusInterval * 1000.0)) {
                lastStatus_ = now;
                PrintStatus();
            }
            ScheduleTick();
        });
    }

    void PrintStatus()
    {
        for (Route& r : routes_) {
            const WriterStatus w = r.writer->Status();
            uint64_t packets = 0, outOfOrder = 0, merges = 0, malformed = 0;
            size_t sources = 0;
            if (r.sacn) {
                const merge::SacnCounters& c = r.sacn->Counters();
                packets = c.packets, outOfOrder = c.outOfOrder, merges = c.merges, sources = r.sacn->SourceCount();
                malformed = sacnMalformedTotal_;
            } else {
                const merge::ArtnetCounters& c = r.artnet->Counters();
                packets = c.packets, merges = c.merges, sources = r.artnet->SourceCount();
                malformed = artnetMalformedTotal_;
            }
            const char* state = !w.open                                 ? "waiting"
                                : w.library.state == VEXA_STATE_RUNNING ? "running"
                                                                        : "disconnected";
            std::fprintf(stderr,
                         "vexa bridge: status %s -> %s: sources %zu, packets %llu, malformed %llu, out of order %llu, "
                         "merges %llu, frames written %llu, replaced %llu, interface %s\n",
                         MappingName(r.mapping).c_str(), r.mapping.interfaceId.c_str(), sources,
                         static_cast<unsigned long long>(packets), static_cast<unsigned long long>(malformed),
                         static_cast<unsigned long long>(outOfOrder), static_cast<unsigned long long>(merges),
                         static_cast<unsigned long long>(w.slot.written + w.slot.refreshes),
                         static_cast<unsigned long long>(w.slot.replaced), state);
        }
    }

    const BridgeConfig& config_;
    asio::io_context io_;
    udp::socket sacnSocket_;
    udp::socket artnetSocket_;
    asio::steady_timer tick_;
    asio::signal_set signals_;
    asio::steady_timer end_;
    std::vector<Route> routes_;
    std::array<uint8_t, 1500> sacnBuffer_{};
    std::array<uint8_t, 1500> artnetBuffer_{};
    udp::endpoint sacnFrom_;
    udp::endpoint artnetFrom_;
    uint64_t sacnMalformed_[static_cast<size_t>(sacn::Drop::Count)] = {};
    uint64_t artnetMalformed_[static_cast<size_t>(artnet::Drop::Count)] = {};
    uint64_t sacnMalformedTotal_ = 0;
    uint64_t artnetMalformedTotal_ = 0;
    Millis lastStatus_ = 0;
};

}  // namespace

int RunBridge(const BridgeConfig& config)
{
    Bridge bridge(config);
    return bridge.Run();
}

}  // namespace program
}  // namespace bridge
