/*
 * Records the universes of a configuration from the network into a show file, until a signal, the
 * set duration or a failed write. Packets go from the receivers to the taker, which feeds the
 * writer, which appends to the file or to a sink that discards. A repeating tick gives the taker
 * the time when no packet comes and logs the sources' events. Everything runs on one io_context,
 * so the handlers share their state without locks. The network is opened first, then the file,
 * then the writer, and only then does the loop run.
 */
#include "program/show_record.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <memory>

#include "program/interface_link.h"
#include "program/network_setup.h"
#include "program/platform.h"
#include "program/receivers.h"
#include "program/routes.h"
#include "program/show_file.h"
#include "program/show_taker.h"
#include "program/state_file.h"
#include "program/status_model.h"
#include "show/show_writer.h"

namespace bridge {
namespace program {

namespace {

constexpr auto kTickInterval = std::chrono::milliseconds(100);

// The sink of a recording that keeps nothing (RecordConfig::discard).
class DiscardSink final : public show::ShowSink {
public:
    // Reports success, so that the writer goes on and counts just as it would with a file.
    bool Append(const uint8_t* /*bytes*/, size_t /*size*/) override { return true; }
};

// Anything that is not sACN is taken as Art-Net; an interface's universe is never made here.
show::ShowUniverse UniverseOf(const Mapping& m)
{
    show::ShowUniverse u;
    u.kind = m.protocol == Protocol::Sacn ? show::UniverseKind::Sacn : show::UniverseKind::ArtNet;
    u.number = m.universe;
    return u;
}

uint64_t UnixMillis()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

void LogEvents(Route& r)
{
    merge::SourceEvent e;
    // Drains the queue of the route's merger. The sACN one is used if there is one, so a route
    // without it must have an Art-Net merger.
    while (r.sacn ? r.sacn->PopEvent(&e) : r.artnet->PopEvent(&e)) {
        const std::string who =
            r.sacn ? LogQuoted(e.name) + " (" + CidText(e.cid) + ")" : asio::ip::address_v4(e.ip).to_string();
        std::fprintf(stderr, "vexa record: %s: %s %s\n", MappingName(r.mapping).c_str(), merge::EventName(e.kind),
                     who.c_str());
    }
}

// The loop's parts, alive while it runs.
class Recording {
public:
    Recording(const RecordConfig& config, Routes& routes, show::ShowWriter& writer)
        : config_(config),
          routes_(routes),
          taker_(routes, writer),
          tick_(io_),
          end_(io_),
          signals_(io_, SIGINT, SIGTERM)
    {
    }

    bool Open(const BridgeConfig& bridge, std::string* error)
    {
        if (!SetUpNetwork(bridge, &network_, error)) return false;
        receivers_.reset(new Receivers(io_, network_));
        receivers_->HandSacnTo([this](const uint8_t* data, size_t size, const asio::ip::udp::endpoint&) {
            taker_.OnSacn(data, size, NowMillis(), Now());
            StopOnFailure();
        });
        receivers_->HandArtnetTo([this](const uint8_t* data, size_t size, const asio::ip::udp::endpoint& from) {
            // A sender that is not IPv4 is passed on as address 0.
            const uint32_t ip = from.address().is_v4() ? from.address().to_v4().to_uint() : 0;
            taker_.OnArtnet(data, size, ip, NowMillis(), Now());
            StopOnFailure();
        });
        // Joins a synchronisation address's group the first time it is named; syncJoined_ keeps a
        // source that repeats the address from causing another join.
        taker_.HandSyncNamesTo([this](uint16_t address) {
            for (const uint16_t joined : syncJoined_) {
                if (joined == address) return;
            }
            syncJoined_.push_back(address);
            receivers_->JoinGroup(address, "sACN synchronisation " + std::to_string(address));
        });
        if (!receivers_->Open(routes_, bridge)) {
            *error = "cannot receive from the network";
            return false;
        }
        return true;
    }

    // Runs until a signal, the duration's end or a failed write.
    void Run()
    {
        // The zero of the show's time. Now() is meaningful only from here on, which holds for the
        // packet handlers because they run inside io_.run().
        start_ = std::chrono::steady_clock::now();
        receivers_->Start();
        // The first tick runs before the loop. If a write fails in it, io_ is already stopped and
        // run() returns at once.
        Tick();
        // The signal set has been registered since construction, so a SIGINT that came during the
        // set-up is queued and ends the recording here.
        signals_.async_wait([this](const error_code& e, int) {
            if (!e) io_.stop();
        });
        // Zero or less means no time limit. Fractions count: 2.5 ends the loop after two and a
        // half seconds.
        if (config_.duration > 0) {
            end_.expires_after(std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                std::chrono::duration<double>(config_.duration)));
            end_.async_wait([this](const error_code& e) {
                if (!e) io_.stop();
            });
        }
        io_.run();
    }

    // One tick is one millisecond here: 12.345 s after the start is 12345. The closing message
    // divides by 1000 on that ground.
    show::Ticks Now() const
    {
        using namespace std::chrono;
        return static_cast<show::Ticks>(duration_cast<milliseconds>(steady_clock::now() - start_).count());
    }
    const ShowTaker& Taker() const { return taker_; }

private:
    void Tick()
    {
        taker_.Tick(NowMillis(), Now());
        for (Route& r : routes_.All()) LogEvents(r);
        // Checked before the timer is set again, so that a failed write leaves no further tick
        // waiting. The events are logged first and so are not lost with it.
        if (StopOnFailure()) return;
        tick_.expires_after(kTickInterval);
        tick_.async_wait([this](const error_code& e) {
            if (!e) Tick();
        });
    }

    // Called after each step that may write. The taker keeps the result, and RunRecord reads it
    // again after the loop.
    bool StopOnFailure()
    {
        if (taker_.Result() == show::WriteResult::Ok) return false;
        io_.stop();
        return true;
    }

    const RecordConfig& config_;
    Routes& routes_;
    // Declared before the receivers, timers and signal set that are built on it, so that it is
    // destroyed after them.
    asio::io_context io_;
    NetworkSetup network_;
    std::unique_ptr<Receivers> receivers_;
    ShowTaker taker_;
    asio::steady_timer tick_;
    asio::steady_timer end_;
    asio::signal_set signals_;
    std::vector<uint16_t> syncJoined_;
    std::chrono::steady_clock::time_point start_;
};

}  // namespace

RecordEnd RunRecord(const RecordConfig& config)
{
    const char* path = config.path.c_str();
    BridgeConfig bridge;
    bridge.network.bind = config.bind;
    bridge.mappings = config.universes;
    std::vector<show::ShowUniverse> universes;
    for (const Mapping& m : config.universes) universes.push_back(UniverseOf(m));
    // The routes hold the mergers, made as the bridge makes them; their
    // interface links are never started.
    Routes routes(bridge);
    routes.MakeRoutes();

    AppendFile file;
    ShowFileSink fileSink(file);
    DiscardSink discard;
    show::ShowSink& sink = config.discard ? static_cast<show::ShowSink&>(discard) : fileSink;
    show::ShowWriter writer(&sink);
    Recording recording(config, routes, writer);
    std::string error;
    // Comes before the file is created, so that a network that cannot be opened neither leaves an
    // empty file nor overwrites an old show.
    if (!recording.Open(bridge, &error)) {
        std::fprintf(stderr, "vexa record: %s\n", error.c_str());
        return RecordEnd::Refused;
    }
    bool exists = false;
    if (!config.discard && !file.Create(config.path, config.overwrite, &exists, &error)) {
        std::fprintf(stderr, "vexa record: cannot make %s: %s%s\n", path, error.c_str(),
                     exists && !config.overwrite ? " (--force overwrites a show there)" : "");
        // A file already there counts as a refusal, any other failure to create one as a failed
        // write.
        return exists ? RecordEnd::Refused : RecordEnd::WriteFailed;
    }
    // A file-size limit stops the writes with an error instead of the
    // program (the show then ends at its last whole block).
#ifdef SIGXFSZ
    std::signal(SIGXFSZ, SIG_IGN);
#endif
    show::WriterConfig settings;
    settings.createdUnixMillis = UnixMillis();
    // Needs the file created above, since the writer's output goes through the sink into it.
    if (writer.Start(settings, universes.data(), universes.size()) != show::WriteResult::Ok) {
        std::fprintf(stderr, "vexa record: cannot write %s: %s\n", path, fileSink.Error().c_str());
        return RecordEnd::WriteFailed;
    }
    std::fprintf(stderr, "vexa record: recording %zu universe%s to %s (SIGINT or SIGTERM ends)\n", universes.size(),
                 universes.size() == 1 ? "" : "s", path);
    recording.Run();
    // Taken as soon as the loop returns, so that the time spent finishing the file does not
    // lengthen the show.
    const show::Ticks end = recording.Now();
    // Finish runs only when every write so far succeeded; after a failure nothing more is appended
    // and the first result is kept.
    const show::WriteResult last =
        recording.Taker().Result() == show::WriteResult::Ok ? writer.Finish(end) : recording.Taker().Result();
    // Looked at after Finish, so that the counts include what it wrote.
    const show::WriterCounters& c = writer.Counters();
    file.Close();
    if (last != show::WriteResult::Ok) {
        std::fprintf(stderr,
                     "vexa record: cannot write %s: %s; the recording stopped there, the show ends at its last "
                     "whole block (%llu bytes)\n",
                     path, fileSink.Error().c_str(), static_cast<unsigned long long>(c.bytes));
        return RecordEnd::WriteFailed;
    }
    std::fprintf(stderr, "vexa record: recorded %llu frames in %.1f s to %s (%llu changes, %llu bytes)\n",
                 static_cast<unsigned long long>(c.frames), static_cast<double>(end) / 1000.0, path,
                 static_cast<unsigned long long>(c.records), static_cast<unsigned long long>(c.bytes));
    return RecordEnd::Done;
}

}  // namespace program
}  // namespace bridge
