// The bridge's status, made on the I/O thread from the parts' counters:
// printed every status interval (text or JSON), and handed every second to
// the status writer's thread for the file that `vexa bridge --status` reads,
// so that no wait on the disk holds up the packets.
#pragma once
#include <functional>
#include <vector>
#include <string>

#include "program/config.h"
#include "program/network_setup.h"
#include "program/poll_responder.h"
#include "program/router.h"
#include "program/routes.h"
#include "program/status_file.h"
#include "program/status_model.h"
#include "program/status_writer.h"

namespace bridge {
namespace program {

class StatusReporter {
public:
    StatusReporter(const BridgeConfig& config, const NetworkSetup& network, Routes& routes, const Router& router,
                   const PollResponder& polls, StatusFileWrite write);

    // The uptime counts from here.
    void MarkStarted();
    // Starts the writer and writes the first status.
    void Start();
    // Every tick: writes and prints when their intervals have passed.
    void OnTick(Millis now);
    // The last status while the interfaces are still open, printed and
    // written; then the file is removed (the writer has ended before, so
    // that nothing it still had comes after). With `last`, it is given too.
    void Finish(BridgeStatus* last);
    // The status now (the console's /api/status).
    BridgeStatus Status();
    // Where the shows' part of the status comes from.
    void HandShowsFrom(std::function<std::vector<ShowStatus>()> shows) { shows_ = std::move(shows); }

private:
    UniverseStatus RouteStatus(Route& r, Millis now);
    void AddInputs(BridgeStatus* s);
    void Write();
    void Print();

    const BridgeConfig& config_;
    const NetworkSetup& network_;
    Routes& routes_;
    const Router& router_;
    const PollResponder& polls_;
    StatusWriter writer_;
    std::string path_;
    Millis started_ = 0;
    Millis lastPrint_ = 0;
    Millis lastWrite_ = 0;
    std::function<std::vector<ShowStatus>()> shows_;
};

}  // namespace program
}  // namespace bridge
