// The shows of the configuration: [[show]] tables with every key, --play's
// forms, and the refusals, each naming its line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "program/config.h"
#include "program/show_config.h"
#include "temp_folder.h"

using namespace bridge::program;

namespace {

const char* const kMapping = "[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n";

TEST(ShowConfig, ShowTablesGiveEveryKey)
{
    TempFolder folder;
    // state is a top-level key and has to stand before the first table; after [[sacn]], TOML would
    // read it as a key of that table.
    const std::string path =
        folder.Write("bridge.toml", "state = \"/var/lib/vexa/state.toml\"\n" + std::string(kMapping) + R"(
[[show]]
name = "lobby"
priority = 90
loop = true
at_start = true

[[show]]
name = "finale"
file = "/srv/finale.vxs"
trigger_artnet = "0:0:5"
trigger_slot = 12
trigger_level = 200

[[show]]
name = "intro"
trigger_sacn = 20
)");
    BridgeConfig config;
    std::string error;
    ASSERT_TRUE(LoadConfigFile(path, &config, &error)) << error;
    ASSERT_TRUE(CheckConfig(config, &error)) << error;
    ASSERT_EQ(3u, config.shows.size());
    const ShowSetting& lobby = config.shows[0];
    EXPECT_EQ("lobby", lobby.name);
    EXPECT_EQ(90, lobby.priority);
    EXPECT_TRUE(lobby.loop);
    EXPECT_TRUE(lobby.atStart);
    EXPECT_FALSE(lobby.trigger.enabled);
    // Joined as a path because the separator put before lobby.vxs differs by platform: a backslash
    // on Windows. The folder is the one holding state.toml.
    const std::string inState = (std::filesystem::u8path("/var/lib/vexa") / "lobby.vxs").u8string();
    EXPECT_EQ(inState, ShowFileOf(config, lobby)) << "in the state folder by default";
    const ShowSetting& finale = config.shows[1];
    EXPECT_EQ("/srv/finale.vxs", ShowFileOf(config, finale));
    EXPECT_EQ(99, finale.priority) << "below a console at sACN's default 100";
    EXPECT_FALSE(finale.loop);
    EXPECT_FALSE(finale.atStart);
    ASSERT_TRUE(finale.trigger.enabled);
    EXPECT_EQ(Protocol::Artnet, finale.trigger.protocol);
    EXPECT_EQ(5, finale.trigger.universe);
    EXPECT_EQ(12, finale.trigger.slot);
    EXPECT_EQ(200, finale.trigger.level);
    // Only trigger_sacn is given for this show, so slot 1 and level 128 are the defaults.
    const ShowTrigger& intro = config.shows[2].trigger;
    EXPECT_EQ(Protocol::Sacn, intro.protocol);
    EXPECT_EQ(20, intro.universe);
    EXPECT_EQ(1, intro.slot);
    EXPECT_EQ(128, intro.level);
}

TEST(ShowConfig, RefusedShowsNameTheirLineAndReason)
{
    const struct {
        const char* show;
        const char* error;
    } cases[] = {
        {"priority = 99\n", "bridge.toml:4: each [[show]] needs a name"},
        {"name = \"../etc\"\n", "show '../etc'"},
        {"name = \"a\"\npriority = 201\n", "bridge.toml:6: priority must be a whole number, 0-200"},
        {"name = \"a\"\nloop = 1\n", "bridge.toml:6: loop must be true or false"},
        {"name = \"a\"\nplay = true\n", "bridge.toml:6: unknown key 'play' in [[show]]"},
        {"name = \"a\"\ntrigger_sacn = 64000\n", "bridge.toml:6: '64000' is not an sACN universe"},
        {"name = \"a\"\ntrigger_sacn = 1\ntrigger_artnet = 2\n", "a show has one trigger"},
        {"name = \"a\"\ntrigger_slot = 3\n", "bridge.toml:6: trigger_slot needs trigger_sacn or trigger_artnet"},
        {"name = \"a\"\ntrigger_sacn = 1\ntrigger_slot = 513\n", "trigger_slot must be a whole number, 1-512"},
        {"name = \"a\"\ntrigger_sacn = 1\ntrigger_level = 0\n", "trigger_level must be a whole number, 1-255"},
        {"name = \"a\"\nfile = \"\"\n", "file must be the path of a show file"},
        {"name = \"a\"\n[[show]]\nname = \"a\"\n", "show a is given twice"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.show);
        const std::string path = folder.Write("bridge.toml", std::string(kMapping) + "[[show]]\n" + c.show);
        BridgeConfig config;
        std::string error;
        // Either step may refuse. The && keeps CheckConfig from running on a config that failed to
        // load.
        const bool ok = LoadConfigFile(path, &config, &error) && CheckConfig(config, &error);
        EXPECT_FALSE(ok);
        EXPECT_NE(std::string::npos, error.find(c.error)) << error;
    }
}

TEST(ShowConfig, PlayTakesANameAPriorityOrAFile)
{
    // What follows @ is the priority: 201 is beyond 0-200, and an empty one is refused too.
    // act2.vxs has no folder and still counts as a file, the show taking its name without the
    // ending. In the refused rows the last three fields are never compared.
    const struct {
        const char* text;
        bool ok;
        const char* name;
        const char* file;
        int priority;
    } cases[] = {
        {"lobby", true, "lobby", "", 99},
        {"lobby@150", true, "lobby", "", 150},
        {"/srv/shows/act-1.vxs", true, "act-1", "/srv/shows/act-1.vxs", 99},
        {"act2.vxs", true, "act2", "act2.vxs", 99},
        {"lobby@201", false, "", "", 0},
        {"lobby@", false, "", "", 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        BridgeConfig config;
        std::string error;
        ASSERT_EQ(c.ok, ParsePlay(c.text, &config, &error)) << error;
        if (!c.ok) continue;
        ASSERT_EQ(1u, config.shows.size());
        EXPECT_EQ(c.name, config.shows[0].name);
        EXPECT_EQ(c.file, config.shows[0].file);
        EXPECT_EQ(c.priority, config.shows[0].priority);
        EXPECT_TRUE(config.shows[0].loop && config.shows[0].atStart) << "--play: from the start, looped";
    }
}

}  // namespace
