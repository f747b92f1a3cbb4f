// The bridge's TOML configuration file: what a valid file gives, and each
// refused file's "FILE:LINE: reason".
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "program/config.h"
#include "temp_folder.h"

using namespace bridge;
using namespace bridge::program;

namespace {

// Writes small TOML files into a temporary folder and loads them with LoadConfigFile, which fills
// a BridgeConfig or returns false with a message. One file sets many keys and its values are
// followed into the config, then passed on to CheckConfig. The others hold one fault each, and
// their message must begin with the file's path, followed by a line number if the file could be
// read.
TEST(ConfigFile, AValidFileGivesEveryKey)
{
    TempFolder folder;
    const std::string path =
        folder.Write("bridge.toml", "status_interval = 5\n"
                                    "loss_policy = \"blackout\"\n"
                                    "blackout_after = 1.5\n"
                                    "bind = \"127.0.0.1\"\n"
                                    "name = \"stage left\"\n"
                                    "state = \"/var/lib/vexa/s.toml\"\n"
                                    "sacn_to = [\"127.0.0.2\"]\n"
                                    "artnet_to = [\"127.0.0.3\", \"127.0.0.4\"]\n"
                                    "[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n"
                                    "[[artnet]]\nuniverse = \"1:2:3\"\ninterface = \"2469\"\nmerge = \"ltp\"\n"
                                    "[[input]]\ninterface = \"2470\"\nsacn = 7\npriority = 150\nartnet = 9\n");
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigFile(path, &config, &error)) << error;
    EXPECT_EQ(5.0, config.statusInterval);
    EXPECT_EQ(output::LossPolicy::Blackout, config.output.policy);
    // The file gives seconds and the config holds milliseconds, so a fraction such as 1.5 survives
    // as 1500.
    EXPECT_EQ(1500u, config.output.blackoutAfter);
    EXPECT_EQ("127.0.0.1", config.network.bind);
    EXPECT_EQ("stage left", config.network.sourceName);
    EXPECT_EQ("/var/lib/vexa/s.toml", config.network.statePath);
    ASSERT_EQ(1u, config.network.sacnTo.size());
    ASSERT_EQ(2u, config.network.artnetTo.size());
    // Both protocols share one list, here with the sACN table before the Art-Net one as in the
    // file. The [[input]] table goes to a list of its own.
    ASSERT_EQ(2u, config.mappings.size());
    EXPECT_EQ(Protocol::Sacn, config.mappings[0].protocol);
    EXPECT_EQ(1, config.mappings[0].universe);
    EXPECT_EQ("2468", config.mappings[0].interfaceId);
    EXPECT_EQ(Protocol::Artnet, config.mappings[1].protocol);
    // The text "1:2:3" is Net, Sub-Net and universe: 256 + 32 + 3 = 291.
    EXPECT_EQ((1 << 8) | (2 << 4) | 3, config.mappings[1].universe);
    EXPECT_EQ(merge::MergeMode::Ltp, config.mappings[1].mode);
    ASSERT_EQ(1u, config.inputs.size());
    const InputMapping& in = config.inputs[0];
    EXPECT_EQ("2470", in.interfaceId);
    // One input can feed both protocols at once; naming a protocol's key is what turns it on.
    EXPECT_TRUE(in.sacn && in.artnet);
    EXPECT_EQ(7, in.sacnUniverse);
    EXPECT_EQ(150, in.priority);
    // A plain number is taken as the whole Port-Address, so 9 needs no "0:0:9" form.
    EXPECT_EQ(9, in.portAddress);
    // Loading and checking are separate calls. A config that has loaded must also pass the check
    // on its own.
    EXPECT_TRUE(CheckConfig(config, &error)) << error;
}

TEST(ConfigFile, RefusedFilesNameTheLineAndTheReason)
{
    struct Case {
        const char* name;
        const char* text;
        const char* where;  // after "FILE:"
    };
    const Case cases[] = {
        {"TOML syntax", "[[sacn]]\nuniverse = \n", "2: "},
        {"unknown top-level key", "status_interval = 1\nspeed = 3\n", "2: unknown key 'speed'"},
        {"universe out of range",
         "[[sacn]]\nuniverse = 1\ninterface = \"1\"\n[[sacn]]\nuniverse = 64000\ninterface = \"2\"\n",
         "5: '64000' is not an sACN universe (1-63999)"},
        {"universe 0", "[[sacn]]\nuniverse = 0\ninterface = \"1\"\n", "2: '0' is not an sACN universe"},
        {"interface missing", "[[sacn]]\nuniverse = 1\n", "1: each [[sacn]] needs universe and interface (a string)"},
        {"interface not a string", "[[artnet]]\nuniverse = 1\ninterface = 2468\n",
         "1: each [[artnet]] needs universe and interface (a string)"},
        {"Port-Address out of range", "[[artnet]]\nuniverse = \"128:0:0\"\ninterface = \"1\"\n",
         "2: '128:0:0' is not an Art-Net Port-Address"},
        {"merge for sACN", "[[sacn]]\nuniverse = 1\ninterface = \"1\"\nmerge = \"ltp\"\n",
         "4: merge is \"htp\" or \"ltp\", for Art-Net only"},
        {"merge unknown", "[[artnet]]\nuniverse = 1\ninterface = \"1\"\nmerge = \"max\"\n", "4: merge is"},
        {"unknown key in a mapping", "[[sacn]]\nuniverse = 1\ninterface = \"1\"\nlevel = 3\n",
         "4: unknown key 'level'"},
        {"mappings not an array of tables", "sacn = 1\n", "1: 'sacn' must be an array of tables ([[sacn]])"},
        {"input without a protocol", "[[input]]\ninterface = \"1\"\n",
         "1: each [[input]] needs interface (a string) and sacn and/or artnet"},
        {"input priority out of range", "[[input]]\ninterface = \"1\"\nsacn = 7\npriority = 201\n",
         "4: '201' is not an sACN priority (0-200)"},
        {"input unknown key", "[[input]]\ninterface = \"1\"\nsacn = 7\nspeed = 3\n", "4: unknown key 'speed'"},
        {"loss policy", "loss_policy = \"dim\"\n", "1: loss_policy is \"hold\" or \"blackout\""},
        {"status interval negative", "status_interval = -1\n", "1: status_interval must be a number of seconds"},
        {"blackout too long", "blackout_after = 4000\n", "1: blackout_after must be a number of seconds, 0-3600"},
        {"blackout not a number", "blackout_after = nan\n", "1: blackout_after must be a number of seconds, 0-3600"},
        {"status interval not a number", "status_interval = -nan\n", "1: status_interval must be a number of seconds"},
        {"status interval infinite", "status_interval = inf\n", "1: status_interval must be a number of seconds"},
        {"bind not a string", "bind = 1\n", "1: bind must be a string"},
        {"sacn_to not strings", "sacn_to = [1]\n", "1: sacn_to must be an array of strings"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file, while config and error start fresh, so nothing
        // carries over from the case before.
        const std::string path = folder.Write("bad.toml", c.text);
        BridgeConfig config;
        std::string error;
        EXPECT_FALSE(LoadConfigFile(path, &config, &error));
        // Position 0 means the message starts with this text; what follows is free. A case can
        // therefore give only the line, as the syntax error does with "2: ", and leave the
        // parser's wording open.
        EXPECT_EQ(0u, error.find(path + ":" + c.where)) << "got: " << error;
    }
}

TEST(ConfigFile, AMissingFileIsNamed)
{
    TempFolder folder;
    // The path is only composed and no file is written there, so opening it fails.
    const std::string path = folder.Path("absent.toml");
    BridgeConfig config;
    std::string error;
    EXPECT_FALSE(LoadConfigFile(path, &config, &error));
    // There is no line to name when nothing was read, so the reason follows the path directly.
    EXPECT_EQ(0u, error.find(path + ": cannot be read")) << error;
}

}  // namespace
