// The bridge's shows: read whole at start (every [[show]], --play and loss
// show), played on the I/O thread as sources of the universes they hold, each
// at its priority (Route::play), once or looped; started at the bridge's
// start, by a trigger, or from the console, and stopped from it. A show's
// universe plays into the route of the same sACN universe or Art-Net
// Port-Address, an interface's universe into that interface's route; a
// universe no route takes is read and not played. Each playing show has one
// timer, armed at its next frame's time: the loop sleeps between frames. A
// loss show gets a reader of its own per route (RouteLoss::show). Shows in
// the state folder that the configuration does not name are read when first
// played.
#pragma once
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "program/config.h"
#include "program/platform.h"
#include "program/routes.h"
#include "program/status_model.h"
#include "show/show_cursor.h"
#include "show/show_reader.h"

namespace bridge {
namespace program {

class ShowPlayers {
public:
    // `renew` forwards route `index` again (Router::Renew).
    ShowPlayers(boost::asio::io_context& io, const BridgeConfig& config, Routes& routes,
                std::function<void(size_t)> renew);
    ~ShowPlayers();

    // Reads every show the configuration names and gives the routes whose
    // loss is a show their loss show. False with `error` (the show, the file,
    // why) when one cannot be played.
    bool Load(std::string* error);
    // The shows to play from the start.
    void StartAtStart();

    // Starts show `name` (read from the state folder if it is not yet) from
    // its beginning; a show playing already begins again. `priority` -1 and
    // `loop` -1 keep the show's own. `by` for the log and status ("start",
    // "trigger", "console 10.0.0.5"). False with `error`.
    bool Play(const std::string& name, int priority, int loop, const std::string& by, std::string* error);
    // A show of this name is read, or its file is in the state folder.
    bool Exists(const std::string& name) const;
    // False with `error` when no such show plays.
    bool Stop(const std::string& name, const std::string& by, std::string* error);
    void StopAll();

    // Every show read, playing or not, and where it plays; then the shows of
    // the state folder not read yet (no universes: not known until read).
    std::vector<ShowStatus> Status() const;
    const BridgeConfig& Config() const { return config_; }

private:
    struct Show;
    class Sink;

    Show* Find(const std::string& name) const;
    void AddUnread(std::vector<ShowStatus>* out) const;
    bool LoadShow(const ShowSetting& setting, std::string* error);
    void Arm(Show& s);
    void OnTimer(Show& s);
    void Ended(Show& s, const char* why);
    // The routes of show `s` take their leading show's frame again.
    void Lead(const Show& s);
    void LeadRoute(size_t route);

    boost::asio::io_context& io_;
    const BridgeConfig& config_;
    Routes& routes_;
    std::function<void(size_t)> renew_;
    std::vector<std::unique_ptr<Show>> shows_;
    std::vector<std::unique_ptr<LossShow>> lossShows_;
    uint64_t started_ = 0;              // counts starts: of equal priorities the later leads
    std::unique_ptr<FineTimers> fine_;  // while a show plays
};

}  // namespace program
}  // namespace bridge
