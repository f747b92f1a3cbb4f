// vexa bridge: sACN and Art-Net universes to interfaces and interfaces' input
// to the network; vexa console: the same with the web console over every
// interface it drives. The configuration
// comes from the command line and/or a TOML file; the work is done by the
// bridge's program code (bridge/program).
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "mapping_words.h"
#include "program/bridge_run.h"
#include "program/config.h"
#include "program/loss_config.h"
#include "program/show_config.h"
#include "program/snapshot_requests.h"
#include "program/status_file.h"
#include "program/status_model.h"

namespace vexacli {

namespace {

// --status: the running bridge's status file, beside its state file.
int PrintRunningStatus(const bridge::program::BridgeConfig& config, bool json)
{
    using namespace bridge::program;
    // The path is derived from the state path, so the query finds a bridge only when both were
    // given the same state file.
    const std::string path = StatusFilePath(config.network.statePath);
    std::string text;
    std::string error;
    BridgeStatus status;
    if (!ReadStatusFile(path, &text, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    // Parsed even for --json, so that a file that holds no status is refused instead of being
    // passed on as output.
    if (!StatusFromJson(text, &status, &error)) {
        std::fprintf(stderr, "vexa bridge: %s holds no bridge status (%s)\n", path.c_str(), error.c_str());
        return kExitUsage;
    }
    if (json) {
        // The file's own text goes out unchanged; `status` serves only the readable report.
        std::printf("%s\n", text.c_str());
    } else {
        for (const std::string& line : StatusReport(status)) std::printf("%s\n", line.c_str());
    }
    return kExitOk;
}

// --snapshot NAME -d ID: asked of the bridge running with the same state
// file, through its state folder (snapshot_requests.h).
int AskRunningForSnapshot(const bridge::program::BridgeConfig& config, const std::string& name,
                          const std::vector<std::string>& devices)
{
    // An empty list does not mean every interface here, as it does for vexa console.
    if (devices.size() != 1) {
        std::fprintf(stderr, "vexa bridge: --snapshot takes one interface: -d ID\n");
        return kExitUsage;
    }
    std::string error;
    if (!bridge::program::AskForSnapshot(config.network.statePath, name, devices[0], 5000, &error)) {
        std::fprintf(stderr, "vexa bridge: snapshot %s: %s\n", name.c_str(), error.c_str());
        return kExitUsage;
    }
    std::printf("snapshot %s of interface %s taken\n", name.c_str(), devices[0].c_str());
    return kExitOk;
}

}  // namespace

// Builds one configuration in layers: the TOML file first, then the command line over it, then the
// console's defaults, and checks the result as a whole before RunBridge takes it. --status and
// --snapshot leave early, as they only talk to a bridge that is already running.
int RunBridgeCommand(const BridgeOptions& options)
{
    using namespace bridge::program;
    BridgeConfig config;
    std::string error;
    // Loaded before any option is applied. Loading it later would let the file override the
    // command line.
    if (!options.config.empty() && !LoadConfigFile(options.config, &config, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    // Settled ahead of the two queries below, because both reach the running bridge through this
    // path.
    if (!options.state.empty()) config.network.statePath = options.state;
    if (!CheckStatePath(config.network.statePath, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    // Both queries return before the mapping words are parsed, so a bad mapping beside --status
    // goes unreported. If both are given, --status wins.
    if (options.status) return PrintRunningStatus(config, options.statusJson);
    if (!options.snapshot.empty()) return AskRunningForSnapshot(config, options.snapshot, options.devices);
    // --snapshot has returned by now, so interfaces named with -d have a meaning only for the
    // console.
    if (!options.console && !options.devices.empty()) {
        std::fprintf(stderr, "vexa bridge: -d is for --snapshot\n");
        return kExitUsage;
    }
    MappingWordRules rules;
    rules.parse = ParseMapping;
    rules.badWord = [](const std::string& why) { std::fprintf(stderr, "vexa bridge: %s\n", why.c_str()); };
    if (!ReadMappingWords({{Protocol::Sacn, options.sacn}, {Protocol::Artnet, options.artnet}}, rules,
                          &config.mappings)) {
        return kExitUsage;
    }
    // The members are references to the option lists, so nothing is copied; the table must not
    // outlive `options`.
    const struct {
        Protocol protocol;
        const std::vector<std::string>& texts;
    } inputs[] = {{Protocol::Sacn, options.sacnIn}, {Protocol::Artnet, options.artnetIn}};
    for (const auto& list : inputs) {
        for (const std::string& text : list.texts) {
            if (!ParseInput(list.protocol, text, &config, &error)) {
                std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
                return kExitUsage;
            }
        }
    }
    for (const std::string& text : options.play) {
        if (!bridge::program::ParsePlay(text, &config, &error)) {
            std::fprintf(stderr, "vexa bridge: --play %s: %s\n", text.c_str(), error.c_str());
            return kExitUsage;
        }
    }
    if (!options.record.empty()) config.recordPath = options.record;
    NetworkConfig& net = config.network;
    // Destinations are added to those of the file, whereas the bind address and source name below
    // replace the file's when given.
    net.sacnTo.insert(net.sacnTo.end(), options.sacnTo.begin(), options.sacnTo.end());
    net.artnetTo.insert(net.artnetTo.end(), options.artnetTo.begin(), options.artnetTo.end());
    if (!options.bind.empty()) net.bind = options.bind;
    if (!options.name.empty()) net.sourceName = options.name;
    // Set without a test, unlike its neighbours: the command line alone decides this, and the
    // duration below.
    config.statusJson = options.statusJson;
    // The default of -1 means not given, so an explicit 0 still replaces the file's interval.
    if (options.statusInterval >= 0) config.statusInterval = options.statusInterval;
    if (!options.lossPolicy.empty()) {
        // Any word other than "blackout" selects Hold; an empty one never gets here and leaves the
        // file's policy.
        config.output.policy =
            options.lossPolicy == "blackout" ? bridge::output::LossPolicy::Blackout : bridge::output::LossPolicy::Hold;
    }
    config.duration = options.duration;
    ConsoleConfig& console = config.console;
    if (!options.http.empty()) console.listen = options.http;
    if (options.console) {
        // The default address is for vexa console only. With no address from --http or the file, a
        // plain bridge keeps `listen` empty.
        if (console.listen.empty()) console.listen = "127.0.0.1:9090";
        console.interfaces = options.devices;
        // No -d means every interface; with -d 2468 the list holds that one and this is false.
        console.everyInterface = options.devices.empty();
    }
    // Checked only now because the file and the options can each be fine and still clash once
    // merged. The loss scenes are loaded only for a configuration that passed.
    if (!CheckConfig(config, &error) || !LoadLossScenes(&config, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    return RunBridge(config);
}

}  // namespace vexacli
