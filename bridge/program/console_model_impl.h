// The console's model over the program's parts: the interfaces the program
// drives (their links and local outputs), their description from the
// interface directory, the mappings of the configuration, the status and
// what the network shows. Called on the I/O thread only, as the console's
// core is.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/console_model.h"
#include "program/config.h"
#include "program/console_outputs.h"
#include "program/interface_directory.h"
#include "program/show_players.h"

namespace bridge {
namespace program {

class ProgramConsoleModel : public console::ConsoleModel {
public:
    using StatusSource = std::function<std::string()>;
    using NetworkSource = std::function<console::NetworkView()>;

    ProgramConsoleModel(const BridgeConfig& config, ConsoleOutputs& outputs, InterfaceDirectory& directory,
                        StatusSource status)
        : config_(config), outputs_(outputs), directory_(directory), status_(std::move(status))
    {
    }

    // What the network shows; without it the view is empty.
    void SetNetworkSource(NetworkSource network) { network_ = std::move(network); }

    std::vector<console::InterfaceRecord> Interfaces() const override;
    bool OutputFrame(std::string_view id, Frame* frame) const override;
    bool InputFrame(std::string_view id, Frame* frame) const override;
    console::LocalLayer* Layer(std::string_view id) override;
    void LayerChanged(std::string_view id) override { outputs_.Renew(id); }
    bool Blackout() const override { return outputs_.Blackout(); }
    void SetBlackout(bool on) override { outputs_.SetBlackout(on); }
    std::string StatusJson() const override { return status_(); }
    console::NetworkView Network() const override;
    void Log(const std::string& line) override;
    // In the state folder (snapshot_store.h).
    std::vector<console::SnapshotInfo> Snapshots() const override;
    console::SnapshotResult TakeSnapshot(const std::string& name, const std::string& id, console::SnapshotInfo* taken,
                                         std::string* error) override;
    console::SnapshotResult SnapshotFrame(const std::string& name, Frame* frame, std::string* error) const override;
    // The bridge's shows (console_model_shows.cpp); none until set.
    void SetShows(ShowPlayers* shows) { shows_ = shows; }
    std::string ShowsJson() const override;
    console::ShowResult PlayShow(const std::string& name, int priority, int loop, const std::string& by,
                                 std::string* error) override;
    console::ShowResult StopShow(const std::string& name, const std::string& by, std::string* error) override;

private:
    console::InterfaceRecord RecordOf(const LocalOutput& o) const;

    const BridgeConfig& config_;
    ConsoleOutputs& outputs_;
    InterfaceDirectory& directory_;
    StatusSource status_;
    NetworkSource network_;
    ShowPlayers* shows_ = nullptr;
};

}  // namespace program
}  // namespace bridge
