// An output's loss behaviour as the configuration gives it (the mapping's
// loss keys over loss_policy and blackout_after, their refusals, a loss
// scene read from its snapshot at start), the snapshots of a state folder,
// and the request files through which `vexa bridge --snapshot` asks the
// running bridge for one.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

#include "program/config.h"
#include "program/loss_config.h"
#include "program/snapshot_requests.h"
#include "program/snapshot_store.h"
#include "program/status_file.h"
#include "temp_folder.h"

namespace {

using namespace bridge::program;
using bridge::output::LossKind;

TEST(LossConfig, TheMappingsKeysOverTheBridgesPolicy)
{
    const struct {
        const char* name;
        const char* top;      // keys before the tables
        const char* mapping;  // the [[sacn]] table's loss keys
        LossKind kind;
        const char* text;
        // The configuration gives seconds and these are milliseconds: a loss_fade_out of 0.25
        // becomes 250. Where neither loss_after nor blackout_after is given, as in the show's row,
        // the wait is 2500.
        bridge::Millis after, fadeIn, fadeOut;
    } cases[] = {
        {"nothing said: hold", "", "", LossKind::Hold, "hold", 2500, 0, 0},
        {"the old blackout is zero after blackout_after", "loss_policy = \"blackout\"\nblackout_after = 4\n", "",
         LossKind::Zero, "zero", 4000, 0, 0},
        {"zero with its wait and fades", "",
         "loss = \"zero\"\nloss_after = 1.5\nloss_fade_in = 3\nloss_fade_out = 0.25\n", LossKind::Zero, "zero", 1500,
         3000, 250},
        {"zero without a wait of its own waits blackout_after", "blackout_after = 7\n", "loss = \"zero\"\n",
         LossKind::Zero, "zero", 7000, 0, 0},
        {"the mapping's hold over the bridge's blackout", "loss_policy = \"blackout\"\n", "loss = \"hold\"\n",
         LossKind::Hold, "hold", 2500, 0, 0},
        {"hold fades nothing back", "", "loss = \"hold\"\nloss_fade_out = 2\n", LossKind::Hold, "hold", 2500, 0, 0},
        {"a scene by name", "", "loss = \"scene wash\"\nloss_after = 0\nloss_fade_in = 2\n", LossKind::Scene,
         "scene wash", 0, 2000, 0},
        {"a show by name, faded in and out", "", "loss = \"show act1\"\nloss_fade_in = 1\nloss_fade_out = 0.5\n",
         LossKind::Show, "show act1", 2500, 1000, 500},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case overwrites the same file. The bridge's own keys have to come before [[sacn]],
        // because in TOML a key after a table's header belongs to that table.
        const std::string path = folder.Write(
            "bridge.toml", std::string(c.top) + "[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n" + c.mapping);
        BridgeConfig config;
        std::string error;
        ASSERT_TRUE(LoadConfigFile(path, &config, &error)) << error;
        ASSERT_EQ(1u, config.mappings.size());
        // Both are needed: the mapping's own loss keys win, and config.output supplies the policy
        // and the wait where the mapping gives none.
        const bridge::output::LossConfig loss = LossConfigOf(config.mappings[0], config.output);
        EXPECT_EQ(c.kind, loss.kind);
        EXPECT_EQ(c.text, LossText(config.mappings[0], config.output));
        // The wait is compared only for the kinds that change the output after it. The 2500 in the
        // hold rows is not checked.
        if (c.kind != LossKind::Hold) {
            EXPECT_EQ(c.after, loss.after);
        }
        EXPECT_EQ(c.fadeIn, loss.fadeIn);
        EXPECT_EQ(c.fadeOut, loss.fadeOut);
    }
}

TEST(LossConfig, BadLossKeysAreRefusedWithTheirLine)
{
    const struct {
        const char* keys;
        const char* message;
    } cases[] = {
        {"loss = \"blackout\"", ":4: loss is \"hold\", \"zero\", \"scene NAME\" or \"show NAME\", not \"blackout\""},
        {"loss = \"scene\"", "not \"scene\""},
        {"loss = \"zero now\"", "not \"zero now\""},
        {"loss = \"scene ../wash\"", ":4: loss \"scene ../wash\": '../wash' is not a name"},
        {"loss = \"scene con\"", "'con' is not a name"},
        {"loss = \"show a b\"", "'a b' is not a name"},
        {"loss = 1", ":4: loss must be a string"},
        {"loss_after = -1", ":4: loss_after must be a number of seconds, 0-3600"},
        {"loss_fade_in = nan", "loss_fade_in must be a number of seconds"},
        {"loss_fade_out = 3601", "loss_fade_out must be a number of seconds"},
        {"loss_fade = 1", ":4: unknown key 'loss_fade'"},
    };
    TempFolder folder;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.keys);
        // Three lines come before the key under test, so a refusal that names its line has to say
        // ":4:".
        const std::string path =
            folder.Write("bridge.toml", std::string("[[sacn]]\nuniverse = 1\ninterface = \"2468\"\n") + c.keys + "\n");
        BridgeConfig config;
        std::string error;
        EXPECT_FALSE(LoadConfigFile(path, &config, &error));
        // The expected text is looked for inside the error, so a row can give just the part that
        // matters to it, and the path in front need not be known.
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
}

bridge::Frame Levels(uint8_t level, uint16_t slots = 512)
{
    bridge::Frame f;
    // A frame's size counts the start code in byte 0, so slot n lies at bytes[n]. Levels(12, 24)
    // has size 25 and its last level at bytes[24]; the default fills bytes 1 to 512 and has size
    // 513.
    f.size = static_cast<uint16_t>(slots + 1);
    std::memset(f.bytes + 1, level, slots);
    return f;
}

TEST(LossConfig, ALossSceneIsReadFromItsSnapshotAtStart)
{
    TempFolder folder;
    std::string error;
    // The snapshot is taken from interface 2470 while the mapping below is on 2468. It loads all
    // the same: a scene may be used on another interface than the one it came from.
    ASSERT_TRUE(SaveSnapshot(folder.Path(""), "wash", "2470", Levels(77), 1800000000, &error)) << error;
    folder.Write("torn.snapshot", "vexa-snapshot 1\n1: 256\n");
    const struct {
        const char* look;
        const char* message;  // "" when it loads
    } cases[] = {
        {"wash", ""},
        {"missing", "sACN 1: the loss scene missing cannot be used: "},
        {"torn", "torn.snapshot: line 2: value 256 of slot 1 is out of range (0-255)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.look);
        BridgeConfig config;
        // The state path is what leads LoadLossScenes to the snapshots: they lie in the state
        // file's folder, so this file need not exist itself.
        config.network.statePath = folder.Path("bridge-state.toml");
        Mapping m(Protocol::Sacn, 1, "2468");
        // ParseLoss takes the text of the loss key and notes the scene's name. The levels come
        // into m.loss.scene later, through LoadLossScenes.
        ASSERT_TRUE(ParseLoss(std::string("scene ") + c.look, &m.loss, &error)) << error;
        config.mappings.push_back(m);
        const bool loaded = LoadLossScenes(&config, &error);
        // A row with an empty message expects success, so one comparison covers both outcomes.
        EXPECT_EQ(*c.message == 0, loaded) << error;
        if (loaded) {
            EXPECT_EQ(513, config.mappings[0].loss.scene.size);
            // Slot 512 is the last one. Finding 77 there, with the size of 513, shows that the
            // scene was read to its end.
            EXPECT_EQ(77, config.mappings[0].loss.scene.bytes[512]);
        } else {
            EXPECT_NE(std::string::npos, error.find(c.message)) << error;
        }
    }
}

TEST(Snapshots, SavedListedAndReadBackAndBadNamesNamingNoFile)
{
    TempFolder folder;
    const std::string dir = folder.Path("");
    std::string error;
    ASSERT_TRUE(SaveSnapshot(dir, "front-wash", "2468", Levels(12, 24), 1800000000, &error)) << error;
    ASSERT_TRUE(SaveSnapshot(dir, "Act1.scene_3", "2469", Levels(200), 1800000001, &error)) << error;
    // A default Frame carries no slots, which stands for an interface that has had no output yet.
    // Saving it is refused, so no empty snapshot can be recalled later.
    EXPECT_FALSE(SaveSnapshot(dir, "empty", "2468", bridge::Frame(), 1800000000, &error));
    EXPECT_NE(std::string::npos, error.find("has been sent nothing")) << error;
    // Three files that are no usable snapshots. The junk one has a valid name and is listed with
    // an error; the other two, with a wrong ending and a leading dot, are left out, which makes
    // three entries in all.
    folder.Write("junk.snapshot", "[bridge]\n");
    folder.Write("not-a-snapshot.txt", "");
    folder.Write(".hidden.snapshot", "vexa-snapshot 1\n");

    const std::vector<SnapshotEntry> all = ListSnapshots(dir);
    ASSERT_EQ(3u, all.size());
    // The list goes by name and not by time: Act1.scene_3 was saved second and comes first.
    EXPECT_EQ("Act1.scene_3", all[0].name);
    EXPECT_EQ("2469", all[0].interfaceId);
    EXPECT_EQ(1800000001, all[0].taken);
    EXPECT_EQ("front-wash", all[1].name);
    EXPECT_EQ("junk", all[2].name);
    // An unreadable file stays in the list with its reason in error, so that one bad file neither
    // hides the others nor disappears without a word.
    EXPECT_NE(std::string::npos, all[2].error.find("not a snapshot")) << all[2].error;

    bridge::show::Snapshot back;
    ASSERT_TRUE(ReadSnapshotFile(dir, "front-wash", &back, &error)) << error;
    // 24 slots were saved and 24 come back, plus the start code: a short frame is not filled up to
    // 512.
    EXPECT_EQ(25, back.frame.size);
    EXPECT_EQ(12, back.frame.bytes[24]);

    // Path parts, a leading dot or dash, a space, a Windows device name, a trailing dot and the
    // empty name. Saving, reading and SnapshotPath must all refuse them alike, the last by giving
    // an empty path.
    for (const char* bad : {"../x", ".hidden", "-rf", "a b", "nul", "wash.", "", "a/b"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(SaveSnapshot(dir, bad, "2468", Levels(1), 0, &error));
        EXPECT_NE(std::string::npos, error.find("is not a snapshot's name")) << error;
        EXPECT_FALSE(ReadSnapshotFile(dir, bad, &back, &error));
        EXPECT_EQ("", SnapshotPath(dir, bad));
    }
    EXPECT_FALSE(std::filesystem::exists(folder.Path("x.snapshot")));
}

// The bridge's side runs on a thread of its own, looking as its tick does.
class SnapshotRequestTest : public ::testing::Test {
protected:
    // The status file is how the asking side knows that a bridge runs with this state file.
    // Without it AskForSnapshot refuses at once and writes no request.
    void SetUp() override
    {
        state = folder.Path("bridge-state.toml");
        folder.Write("bridge-state.toml.status.json", "{}");
    }
    // Call it at most once in a test, since assigning to a std::thread that is still running ends
    // the program. The loop looks every 10 ms, far more often than the 5000 ms an asker waits.
    void Serve(const SnapshotTake& take)
    {
        bridge_ = std::thread([this, take] {
            while (!stop_) {
                AnswerSnapshotRequest(state, take);
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            }
        });
    }
    void TearDown() override
    {
        // The flag goes first, or join would wait for ever. The join is needed before the fixture
        // goes, because the loop uses its members and destroying a joinable std::thread ends the
        // program.
        stop_ = true;
        if (bridge_.joinable()) bridge_.join();
    }

    TempFolder folder;
    std::string state;
    std::atomic<bool> stop_{false};
    std::thread bridge_;
};

TEST_F(SnapshotRequestTest, TheRunningBridgeTakesTheSnapshotAndAnswers)
{
    std::string askedName, askedId;
    Serve([&](const std::string& name, const std::string& id, std::string* error) {
        askedName = name, askedId = id;
        // The reason set here on the bridge's side travels back through the answer file, and the
        // asker must return it word for word.
        if (id != "2468") {
            *error = "the bridge drives no interface " + id;
            return false;
        }
        return SaveSnapshot(folder.Path(""), name, id, Levels(9), 1800000000, error);
    });
    std::string error;
    ASSERT_TRUE(AskForSnapshot(state, "wash", "2468", 5000, &error)) << error;
    EXPECT_EQ("wash", askedName);
    EXPECT_TRUE(std::filesystem::exists(folder.Path("wash.snapshot")));
    // The second question uses the same files as the first, so it gets the refusal only if the
    // earlier answer is out of the way.
    EXPECT_FALSE(AskForSnapshot(state, "wash", "2469", 5000, &error));
    EXPECT_EQ("the bridge drives no interface 2469", error);
    EXPECT_FALSE(std::filesystem::exists(SnapshotRequestPath(state)));
    EXPECT_FALSE(std::filesystem::exists(SnapshotAnswerPath(state))) << "the asker removes its answer";
}

TEST_F(SnapshotRequestTest, RefusedBeforeAnythingIsAsked)
{
    std::atomic<int> taken{0};
    // The comma expression counts the call and reports success. Any request that got through would
    // therefore show in the count as well as in the result.
    Serve([&](const std::string&, const std::string&, std::string*) { return ++taken, true; });
    // A request is a text of lines such as "name: wash", so an identifier with a newline in it
    // could pass for a further line. The asker checks both values before it writes.
    const struct {
        const char* name;
        const char* id;
        const char* message;
    } cases[] = {
        {"../wash", "2468", "'../wash' is not a snapshot's name"},
        {"con", "2468", "'con' is not a snapshot's name"},
        {"wash", "", "'' is not an interface's identifier"},
        {"wash", "24\n68", "is not an interface's identifier"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        std::string error;
        EXPECT_FALSE(AskForSnapshot(state, c.name, c.id, 1000, &error));
        EXPECT_NE(std::string::npos, error.find(c.message)) << error;
    }
    EXPECT_EQ(0, taken.load());
}

TEST(SnapshotRequests, NoBridgeRunningOrNoAnswer)
{
    TempFolder folder;
    const std::string state = folder.Path("bridge-state.toml");
    std::string error;
    EXPECT_FALSE(AskForSnapshot(state, "wash", "2468", 200, &error));
    EXPECT_NE(std::string::npos, error.find("no bridge runs with the state file")) << error;
    // A status file but nobody answering: the request is withdrawn.
    folder.Write("bridge-state.toml.status.json", "{}");
    // With the status file in place the asker does write its request and waits the whole 200 ms.
    // It must then take the request back, or a bridge started later would take a snapshot nobody
    // waits for.
    EXPECT_FALSE(AskForSnapshot(state, "wash", "2468", 200, &error));
    EXPECT_NE(std::string::npos, error.find("did not answer")) << error;
    EXPECT_FALSE(std::filesystem::exists(SnapshotRequestPath(state)));
}

TEST(SnapshotRequests, ALinkOrAnotherAskersRequestIsNeitherFollowedNorOverwritten)
{
    TempFolder folder;
    const std::string state = folder.Path("bridge-state.toml");
    folder.Write("bridge-state.toml.status.json", "{}");
    const std::string target = folder.Write("target", "keep");
    std::error_code e;
    // The link occupies the request's own name. The error_code overload reports a failure without
    // throwing, so the test can be skipped where links are not allowed.
    std::filesystem::create_symlink(target, SnapshotRequestPath(state), e);
    // Windows lets only some users make links.
    if (e) GTEST_SKIP() << "no symbolic link could be made: " << e.message();
    std::string error;
    // Whatever already stands at the request's name counts as another asker's request: the asker
    // leaves it alone and says to try again.
    EXPECT_FALSE(AskForSnapshot(state, "wash", "2468", 200, &error));
    EXPECT_NE(std::string::npos, error.find("try again")) << error;
    // The bridge removes the link unread, never its target.
    int taken = 0;
    // Called directly on this thread, with no serving loop, so a plain int is enough for the
    // count.
    AnswerSnapshotRequest(state, [&](const std::string&, const std::string&, std::string*) { return ++taken, true; });
    EXPECT_EQ(0, taken);
    EXPECT_FALSE(std::filesystem::is_symlink(SnapshotRequestPath(state)));
    EXPECT_TRUE(std::filesystem::exists(target));
    // Junk where a request belongs is removed unanswered.
    folder.Write("bridge-state.toml.snapshot-request", "name: wash\n");
    // The request has a name but no interface, so it is incomplete: the callback is not run and no
    // answer is written that a later asker could take for its own.
    AnswerSnapshotRequest(state, [&](const std::string&, const std::string&, std::string*) { return ++taken, true; });
    EXPECT_EQ(0, taken);
    EXPECT_FALSE(std::filesystem::exists(SnapshotRequestPath(state)));
    EXPECT_FALSE(std::filesystem::exists(SnapshotAnswerPath(state)));
}

}  // namespace
