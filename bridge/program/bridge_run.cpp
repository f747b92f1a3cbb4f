// The network side of the bridge: one I/O thread (this one) runs the parts
// below on one event loop. The receivers hand each sACN and Art-Net datagram
// to the router, which decodes it and feeds the mergers; once the datagrams
// at hand are taken it merges the universes they changed and hands the
// merged frames to the interfaces; ArtPoll goes on to the poll responder, and the sync
// universes sources name to the sync groups. A 100 ms timer runs the
// mergers' loss timers, sends sACN universe discovery and the held poll
// replies, and writes and prints the status. Each interface whose input goes
// to the network has a reader thread that sends its frames itself
// (InterfaceLink, InputSender). With the console (BridgeConsole) its
// HTTP/WebSocket server runs on the same loop, and its local layers are laid
// over the merges there: no lock between them.
#include "program/bridge_run.h"

#include <boost/asio.hpp>
#include <chrono>
#include <csignal>
#include <ctime>
#include <memory>
#include <cstdio>
#include <string>
#include <utility>

#include "program/bridge_console.h"
#include "program/bridge_recorder.h"
#include "program/bridge_status.h"
#include "program/discovery_sender.h"
#include "program/loss_ticker.h"
#include "program/net.h"
#include "program/network_seen.h"
#include "program/network_setup.h"
#include "program/poll_responder.h"
#include "program/receivers.h"
#include "program/router.h"
#include "program/routes.h"
#include "program/show_players.h"
#include "program/show_triggers.h"
#include "program/snapshot_requests.h"
#include "program/snapshot_store.h"
#include "program/sync_groups.h"

namespace bridge {
namespace program {

namespace {

using asio::ip::udp;

constexpr auto kTick = std::chrono::milliseconds(100);

class Bridge {
public:
    Bridge(const BridgeConfig& config, StatusFileWrite writeStatus)
        : config_(config),
          routes_(config),
          receivers_(io_, network_),
          discovery_(io_, config, network_),
          router_(routes_),
          syncGroups_(routes_, receivers_, network_),
          polls_(config, network_, routes_, receivers_.ArtnetSocket()),
          status_(config, network_, routes_, router_, polls_, std::move(writeStatus)),
          tick_(io_),
          signals_(io_, SIGINT, SIGTERM),
          end_(io_)
    {
        receivers_.HandSacnTo(
            [this](const uint8_t* data, size_t size, const udp::endpoint& from) { router_.OnSacn(data, size, from); });
        receivers_.HandArtnetTo([this](const uint8_t* data, size_t size, const udp::endpoint& from) {
            router_.OnArtnet(data, size, from);
        });
        router_.HandPollsTo(
            [this](const artnet::PollPacket& poll, const udp::endpoint& from) { polls_.OnPoll(poll, from); });
        router_.HandSyncNamesTo([this](uint16_t syncAddress) { syncGroups_.Join(syncAddress); });
        // The merges datagrams left due run after the datagrams at hand:
        // the receive loops take what is queued on a socket in one turn.
        router_.HandFlushRequestsTo([this] { asio::post(io_, [this] { router_.Flush(); }); });
        if (config.console.Enabled()) {
            console_.reset(
                new BridgeConsole(io_, config, routes_, router_, [this] { return StatusJson(status_.Status()); }));
            // The console's network page: what the router sees, universe
            // discovery included.
            seen_.reset(new NetworkSeen);
            router_.SeeNetworkWith(seen_.get());
            receivers_.ReceiveDiscovery(true);
            console_->Model().SetNetworkSource([this] { return seen_->View(NowMillis()); });
        }
    }

    int Run(BridgeStatus* last)
    {
        std::string error;
        if (!SetUpNetwork(config_, &network_, &error)) {
            std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        routes_.MakeRoutes();
        if (!StartShows(&error)) {
            std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        // The loss behaviours' waits and fades, forwarded at their time.
        lossTicker_.reset(new LossTicker(io_, router_, routes_.All().size()));
        router_.HandLossWakesTo([this](size_t index, Millis at) { lossTicker_->Wake(index, at); });
        if (!routes_.MakeInputs(io_, network_, &error) || !receivers_.Open(routes_, config_) || !discovery_.Open()) {
            if (!error.empty()) std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        if (console_) console_->Attach();
        // The interfaces pace the merges: a link whose buffer was full tells
        // the loop when it can take the newest merge.
        routes_.HandReadyTo(
            [this](const std::vector<size_t>* feeds) { asio::post(io_, [this, feeds] { router_.Ready(*feeds); }); });
        if (!StartRecording(&error) || (console_ && !console_->Start(&error))) {
            std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
            return 3;
        }
        routes_.StartLinks();
        status_.MarkStarted();
        WaitForEnd();
        receivers_.Start();
        discovery_.Send();
        polls_.AnnounceStart();
        ScheduleTick();
        // The shows first: the first status written says they play.
        shows_->StartAtStart();
        status_.Start();
        const std::string console = console_ ? "; " + console_->Announcement() : std::string();
        std::fprintf(stderr, "vexa bridge: running (%zu to interfaces, %zu from interfaces; network %s%s)\n",
                     routes_.All().size(), routes_.InputCount(), network_.local.to_string().c_str(), console.c_str());
        io_.run();
        // The console's connections end with the loop, before the status's
        // last word and the links.
        if (console_) console_->Stop();
        shows_->StopAll();
        if (recorder_) recorder_->Finish();
        lossTicker_->Stop();
        status_.Finish(last);
        routes_.StopLinks();
        std::fprintf(stderr, "vexa bridge: ended\n");
        return 0;
    }

private:
    // The shows read, their triggers watched and received, their part of
    // the status; none plays yet.
    bool StartShows(std::string* error)
    {
        shows_.reset(new ShowPlayers(io_, config_, routes_, [this](size_t index) { router_.Renew(index); }));
        if (!shows_->Load(error)) return false;
        status_.HandShowsFrom([this] { return shows_->Status(); });
        if (console_) console_->Model().SetShows(shows_.get());
        triggers_.reset(new ShowTriggers(config_, [this](const std::string& name) {
            std::string why;
            if (!shows_->Play(name, -1, -1, "trigger", &why)) std::fprintf(stderr, "vexa bridge: %s\n", why.c_str());
        }));
        if (triggers_->Any()) {
            router_.WatchWith(triggers_.get());
            receivers_.AlsoReceive(triggers_->SacnUniverses(), triggers_->HasArtnet());
        }
        return true;
    }

    // --record: every frame the routes hand to their interfaces, into a show.
    bool StartRecording(std::string* error)
    {
        if (config_.recordPath.empty()) return true;
        recorder_.reset(new BridgeRecorder(routes_));
        if (!recorder_->Start(config_.recordPath, error)) return false;
        router_.HandShownTo([this](size_t index, const Frame& frame) { recorder_->Shown(index, frame); });
#ifdef SIGXFSZ
        // A file-size limit stops the recording's writes with an error, not the bridge.
        std::signal(SIGXFSZ, SIG_IGN);
#endif
        return true;
    }

    // SIGINT, SIGTERM or the configured duration stop the loop.
    void WaitForEnd()
    {
        signals_.async_wait([this](const error_code& e, int signal) {
            if (e) return;
            std::fprintf(stderr, "vexa bridge: signal %d, ending\n", signal);
            io_.stop();
        });
        if (config_.duration > 0) {
            end_.expires_after(std::chrono::milliseconds(static_cast<long>(config_.duration * 1000)));
            end_.async_wait([this](const error_code& e) {
                if (!e) io_.stop();
            });
        }
    }

    void ScheduleTick()
    {
        tick_.expires_after(kTick);
        tick_.async_wait([this](const error_code& e) {
            if (e) return;
            const Millis now = NowMillis();
            router_.Tick(now);
            syncGroups_.LeaveUnnamed();
            discovery_.Send();
            polls_.AnnounceChanges();
            polls_.SendHeld(now);
            status_.OnTick(now);
            if (recorder_) recorder_->Tick();
            AnswerSnapshotRequest(config_.network.statePath,
                                  [this](const std::string& name, const std::string& id, std::string* error) {
                                      return TakeSnapshot(name, id, error);
                                  });
            ScheduleTick();
        });
    }

    // The output of interface `id` as a snapshot in the state folder.
    bool TakeSnapshot(const std::string& name, const std::string& id, std::string* error)
    {
        Frame frame;
        if (!OutputOf(id, &frame)) {
            *error = "the bridge drives no interface " + id;
            return false;
        }
        return SaveSnapshot(StateFolder(config_.network.statePath), name, id, frame,
                            static_cast<int64_t>(std::time(nullptr)), error);
    }

    // What goes out to interface `id` now.
    bool OutputOf(const std::string& id, Frame* frame)
    {
        if (console_ && console_->Model().OutputFrame(id, frame)) return true;
        for (const Route& r : routes_.All()) {
            if (r.link->Id() != id) continue;
            *frame = r.local != nullptr ? r.local->out : r.shown;
            return true;
        }
        return false;
    }

    const BridgeConfig& config_;
    NetworkSetup network_;
    asio::io_context io_;
    Routes routes_;
    Receivers receivers_;
    DiscoverySender discovery_;
    Router router_;
    SyncGroups syncGroups_;
    PollResponder polls_;
    StatusReporter status_;
    asio::steady_timer tick_;
    asio::signal_set signals_;
    asio::steady_timer end_;
    std::unique_ptr<LossTicker> lossTicker_;
    std::unique_ptr<ShowTriggers> triggers_;
    std::unique_ptr<ShowPlayers> shows_;
    std::unique_ptr<BridgeRecorder> recorder_;
    // Last: destroyed first, while the parts they read are there.
    std::unique_ptr<NetworkSeen> seen_;
    std::unique_ptr<BridgeConsole> console_;
};

}  // namespace

int RunBridge(const BridgeConfig& config, BridgeStatus* last, StatusFileWrite writeStatus)
{
    Bridge bridge(config, std::move(writeStatus));
    return bridge.Run(last);
}

}  // namespace program
}  // namespace bridge
