// vexa bridge: sACN and Art-Net universes to interfaces. The configuration
// comes from the command line and/or a TOML file; the work is done by the
// bridge's program code (bridge/program).
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "program/bridge_run.h"
#include "program/config.h"

namespace vexacli {

int RunBridgeCommand(const BridgeOptions& options)
{
    using namespace bridge::program;
    BridgeConfig config;
    std::string error;
    if (!options.config.empty() && !LoadConfigFile(options.config, &config, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    const struct {
        Protocol protocol;
        const std::vector<std::string>& texts;
    } lists[] = {{Protocol::Sacn, options.sacn}, {Protocol::Artnet, options.artnet}};
    for (const auto& list : lists) {
        for (const std::string& text : list.texts) {
            Mapping m;
            if (!ParseMapping(list.protocol, text, &m, &error)) {
                std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
                return kExitUsage;
            }
            config.mappings.push_back(m);
        }
    }
    if (options.statusInterval >= 0) config.statusInterval = options.statusInterval;
    if (!options.lossPolicy.empty()) {
        config.output.policy =
            options.lossPolicy == "blackout" ? bridge::output::LossPolicy::Blackout : bridge::output::LossPolicy::Hold;
    }
    config.duration = options.duration;
    if (!CheckConfig(config, &error)) {
        std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        return kExitUsage;
    }
    return RunBridge(config);
}

}  // namespace vexacli
