// The snapshot routes over a model that keeps its snapshots in memory: the
// list, a take, a play as park or htp, and every refusal changing nothing
// (no snapshot made, no slot held, nothing logged).
#include <map>

#include "api_fixture.h"

namespace bridge {
namespace console {
namespace testing {
namespace {

ApiConfig TestConfig()
{
    ApiConfig config;
    config.version = "1.0.0";
    config.assets = &TestAssets;
    return config;
}

// Stands in for a model with stored snapshots. The tests reach into kept directly, both to prepare
// snapshots and to see what a request left behind.
class SnapshotModel : public FakeModel {
public:
    // The map is sorted by name, so the list is too: broken comes before wash, although the
    // fixture adds wash first.
    std::vector<SnapshotInfo> Snapshots() const override
    {
        std::vector<SnapshotInfo> all;
        for (const auto& s : kept) all.push_back(s.second.info);
        return all;
    }
    // Looks for the interface first, so that an unknown one leaves kept as it was. A name already
    // there is overwritten.
    SnapshotResult TakeSnapshot(const std::string& name, const std::string& id, SnapshotInfo* taken,
                                std::string* error) override
    {
        const Entry* e = Find(id);
        if (e == nullptr) {
            *error = "no interface " + id;
            return SnapshotResult::NotFound;
        }
        *taken = {name, id, true, 1799999999, ""};
        // Keeps the interface's output as it is at this moment, with a fixed time so that the
        // answer can be compared exactly.
        kept[name] = {*taken, e->output};
        return SnapshotResult::Ok;
    }
    // Tells two failures apart: an unknown name is NotFound, a snapshot kept with an error is
    // Failed. The API answers them with 404 and 500. The frame is written only on Ok.
    SnapshotResult SnapshotFrame(const std::string& name, Frame* frame, std::string* error) const override
    {
        const auto found = kept.find(name);
        if (found == kept.end()) {
            *error = "no snapshot " + name;
            return SnapshotResult::NotFound;
        }
        if (!found->second.info.error.empty()) {
            *error = found->second.info.error;
            return SnapshotResult::Failed;
        }
        *frame = found->second.frame;
        return SnapshotResult::Ok;
    }

    struct Kept {
        SnapshotInfo info;
        Frame frame;
    };
    std::map<std::string, Kept> kept;
};

class SnapshotApiTest : public ::testing::Test {
protected:
    SnapshotApiTest() : api(model, TestConfig())
    {
        model.kept["wash"] = {{"wash", "1357", true, 1799999000, ""}, MakeFrame({10, 0, 30})};
        // A snapshot that could not be read: it has no interface, no time and an empty frame, only
        // its error. It is still listed, with null as its time, but playing it must fail.
        model.kept["broken"] = {{"broken", "", false, 0, "line 1: not a snapshot"}, Frame()};
        model.entries_[0].output = MakeFrame({1, 2, 3});
    }
    HttpResponse Send(const std::string& method, const std::string& target, const std::string& body = "")
    {
        return api.Handle(Request(method, target, body));
    }

    SnapshotModel model;
    // Declared after model because it is built from it, and members are built in the order they
    // are declared.
    Api api;
};

TEST_F(SnapshotApiTest, TheListNamesEachWithItsInterfaceAndTime)
{
    const HttpResponse r = Send("GET", "/api/snapshots");
    EXPECT_EQ(200, r.status);
    EXPECT_EQ(json::parse(R"({"snapshots":[
        {"name":"broken","interface":"","taken":null,"error":"line 1: not a snapshot"},
        {"name":"wash","interface":"1357","taken":"2027-01-15T07:43:20Z"}]})"),
              Body(r));
}

TEST_F(SnapshotApiTest, ATakeIsAnsweredWithItsEntryAndLogged)
{
    const HttpResponse r = Send("POST", "/api/snapshots", R"({"name":"front-wash","interface":"2468"})");
    EXPECT_EQ(201, r.status) << r.body;
    // The time is kept as seconds since the epoch and answered as UTC text, here one second before
    // a full hour.
    EXPECT_EQ(json::parse(R"({"name":"front-wash","interface":"2468","taken":"2027-01-15T07:59:59Z"})"), Body(r));
    ASSERT_EQ(1u, model.kept.count("front-wash"));
    // Three slots and the start code make 4 bytes, so the frame was kept whole.
    EXPECT_EQ(4, model.kept["front-wash"].frame.size);
    ASSERT_EQ(1u, model.log.size());
    EXPECT_EQ("console: 127.0.0.1 takes snapshot front-wash of 2468", model.log[0]);
}

// The snapshot wash was taken from 1357 and is played on 2468, so a snapshot is not tied to the
// interface it came from. A body without a mode plays as park.
TEST_F(SnapshotApiTest, PlayedAsParkOrHtpEverySlotIsHeldAtItsValue)
{
    const struct {
        const char* body;
        SlotMode mode;
    } cases[] = {{R"({"interface":"2468"})", SlotMode::Park},
                 {R"({"interface":"2468","mode":"park"})", SlotMode::Park},
                 {R"({"interface":"2468","mode":"htp"})", SlotMode::Htp}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        // Frees what the round before held; otherwise slots left from it could hide a play that
        // sets too few.
        model.entries_[0].layer.ReleaseAll();
        const HttpResponse r = Send("POST", "/api/snapshots/wash/play", c.body);
        EXPECT_EQ(200, r.status) << r.body;
        const LocalLayer& layer = model.entries_[0].layer;
        EXPECT_EQ(3, layer.Held()) << "every slot of the snapshot, a 0 too";
        EXPECT_EQ(c.mode, layer.Mode(2));
        EXPECT_EQ(10, layer.Value(1));
        // Slot 2 is 0 in the snapshot and must still be held: parked at 0 it keeps the network's
        // value out, while a free slot would let it through.
        EXPECT_EQ(0, layer.Value(2));
        EXPECT_EQ(30, layer.Value(3));
        EXPECT_EQ(SlotMode::Free, layer.Mode(4));
        EXPECT_EQ(3u, Body(r)["slots"].size());
        ASSERT_FALSE(model.layersChanged.empty());
        EXPECT_EQ("2468", model.layersChanged.back());
    }
    // The last round plays as htp, so that is the mode in the last log line.
    EXPECT_EQ("console: 127.0.0.1 plays snapshot wash on 2468 (htp, slots 1-3)", model.log.back());
}

// Each row is one request that must be refused with its status and a part of its error. Names are
// checked before they are looked up, so a bad one gives 400 and an unknown one 404; con and
// nul.txt are device names on Windows. The target with %2F gives 400 rather than 404, so the
// encoded slash is read as part of the name and does not split the path.
TEST_F(SnapshotApiTest, RefusalsChangeNothing)
{
    const struct {
        const char* method;
        const char* target;
        const char* body;
        int status;
        const char* error;  // a part of it
    } cases[] = {
        {"POST", "/api/snapshots", R"({"name":"../x","interface":"2468"})", 400, "'../x' is not a snapshot's name"},
        {"POST", "/api/snapshots", R"({"name":"con","interface":"2468"})", 400, "is not a snapshot's name"},
        {"POST", "/api/snapshots", R"({"name":"-rf","interface":"2468"})", 400, "is not a snapshot's name"},
        {"POST", "/api/snapshots", R"({"name":"","interface":"2468"})", 400, "is not a snapshot's name"},
        {"POST", "/api/snapshots", R"({"interface":"2468"})", 400, "\"name\" is missing"},
        {"POST", "/api/snapshots", R"({"name":"x"})", 400, "\"interface\" is missing"},
        {"POST", "/api/snapshots", R"({"name":1,"interface":"2468"})", 400, "\"name\" must be a string"},
        {"POST", "/api/snapshots", R"({"name":"x","interface":"2468","at":0})", 400, "unknown field \"at\""},
        {"POST", "/api/snapshots", R"(["x"])", 400, "must be a JSON object"},
        {"POST", "/api/snapshots", R"({"name":"x",)", 400, "not JSON"},
        {"POST", "/api/snapshots", R"({"name":"x","interface":"9999"})", 404, "no interface 9999"},
        {"POST", "/api/snapshots/..%2Fx/play", R"({"interface":"2468"})", 400, "is not a snapshot's name"},
        {"POST", "/api/snapshots/nul.txt/play", R"({"interface":"2468"})", 400, "is not a snapshot's name"},
        {"POST", "/api/snapshots/missing/play", R"({"interface":"2468"})", 404, "no snapshot missing"},
        {"POST", "/api/snapshots/broken/play", R"({"interface":"2468"})", 500, "not a snapshot"},
        {"POST", "/api/snapshots/wash/play", R"({"interface":"9999"})", 404, "no interface 9999"},
        {"POST", "/api/snapshots/wash/play", R"({"interface":"2468","mode":"free"})", 400, "\"park\" or \"htp\""},
        {"POST", "/api/snapshots/wash/play", R"({"mode":"park"})", 400, "\"interface\" is missing"},
        {"POST", "/api/snapshots/wash/play", R"({"interface":"2468","slots":[]})", 400, "unknown field"},
        {"GET", "/api/snapshots/wash/play", "", 405, "GET is not taken here"},
        {"PUT", "/api/snapshots", R"({})", 405, "PUT is not taken here"},
        {"POST", "/api/snapshots/wash", R"({})", 404, "no such path"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
        const HttpResponse r = Send(c.method, c.target, c.body);
        EXPECT_EQ(c.status, r.status) << r.body;
        const json body = Body(r);
        // An answer without an error field gives an empty string here, so the row fails at the
        // comparison instead of throwing.
        const std::string error = body.is_object() && body.contains("error") ? body["error"].get<std::string>() : "";
        EXPECT_NE(std::string::npos, error.find(c.error)) << r.body;
    }
    // Checked once after all rows: the two snapshots are those of the fixture, and one row that
    // made, held or logged something would show here.
    EXPECT_EQ(2u, model.kept.size()) << "no snapshot made";
    EXPECT_EQ(0, model.entries_[0].layer.Held()) << "no slot held";
    EXPECT_TRUE(model.layersChanged.empty());
    EXPECT_TRUE(model.log.empty());
}

// Uses the plain FakeModel, without the methods that SnapshotModel overrides. The list is then
// empty rather than an error, a take fails with 500, and a play finds no snapshot of that name.
TEST(SnapshotApiWithoutSnapshots, AModelThatKeepsNoneListsNoneAndTakesNone)
{
    FakeModel model;
    Api api(model, TestConfig());
    EXPECT_EQ(json::parse(R"({"snapshots":[]})"), Body(api.Handle(Request("GET", "/api/snapshots"))));
    const HttpResponse r = api.Handle(Request("POST", "/api/snapshots", R"({"name":"x","interface":"2468"})"));
    EXPECT_EQ(500, r.status);
    EXPECT_EQ(404, api.Handle(Request("POST", "/api/snapshots/x/play", R"({"interface":"2468"})")).status);
}

}  // namespace
}  // namespace testing
}  // namespace console
}  // namespace bridge
