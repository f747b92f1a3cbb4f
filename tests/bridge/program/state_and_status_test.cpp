// The state file (the bridge's lasting CID) and the status record read back
// from its JSON (what `vexa bridge --status` prints).
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include "program/state_file.h"
#include "program/status_model.h"
#include "temp_folder.h"

using namespace bridge;
using namespace bridge::program;

namespace {

std::string ReadAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(StateFile, ACidIsMadeOnceAndKept)
{
    TempFolder folder;
    const std::string path = folder.Path("sub/folder/state.toml");
    sacn::Cid first;
    sacn::Cid again;
    std::string error;
    std::string warning;
    ASSERT_TRUE(LoadOrCreateCid(path, &first, &error, &warning)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    EXPECT_EQ(0x40, first.bytes[6] & 0xF0) << "a UUID of version 4";
    EXPECT_EQ(0x80, first.bytes[8] & 0xC0) << "of the RFC 4122 variant";
    ASSERT_TRUE(LoadOrCreateCid(path, &again, &error, &warning)) << error;
    EXPECT_EQ(CidText(first), CidText(again));
}

TEST(StateFile, FilesHoldingNoCidAreRefusedAndLeftAlone)
{
    struct Case {
        const char* name;
        const char* text;
    };
    const Case cases[] = {
        {"not a CID", "cid = \"nonsense\"\n"},
        {"no cid key", "name = \"x\"\n"},
        {"cid not a string", "cid = 4\n"},
        {"not TOML", "cid = \"\n"},
        {"a CID one digit short", "cid = \"42424242-4242-4242-4242-42424242424\"\n"},
    };
    TempFolder folder;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder.Write("state.toml", c.text);
        sacn::Cid cid;
        std::string error;
        std::string warning;
        EXPECT_FALSE(LoadOrCreateCid(path, &cid, &error, &warning));
        EXPECT_NE(std::string::npos, error.find(path)) << error;
        EXPECT_EQ(c.text, ReadAll(path)) << "the file was changed";
    }
}

TEST(StateFile, CidTextRoundTrips)
{
    struct Case {
        const char* text;
        bool valid;
    };
    const Case cases[] = {
        {"42424242-4242-4242-4242-424242424242", true},
        {"00000000-0000-4000-8000-00000000000a", true},
        {"ABCDEFAB-CDEF-4ABC-8DEF-ABCDEFABCDEF", true},
        {"42424242424242424242424242424242", false},
        {"4242424-24242-4242-4242-424242424242", false},
        {"g2424242-4242-4242-4242-424242424242", false},
        {"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        sacn::Cid cid;
        ASSERT_EQ(c.valid, ParseCid(c.text, &cid));
        if (!c.valid) continue;
        std::string lower = c.text;
        for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
        EXPECT_EQ(lower, CidText(cid));
    }
}

BridgeStatus SampleStatus()
{
    BridgeStatus s;
    s.uptimeMs = 61234;
    s.cid = "42424242-4242-4242-4242-424242424242";
    s.sourceName = "stage \"left\"\\ \x01 bridge";
    s.localAddress = "127.0.0.1";
    s.polls = 3;
    s.pollReplies = 6;
    s.pollsHeld = 5;
    s.sacnNotOurs = 11;
    s.artnetNotOurs = 12;
    s.sacnDrops = {{"priority", 4}, {"vector", 1}};
    UniverseStatus in;
    in.universe = "1";
    in.name = "sACN 1";
    in.sources = {{"42424242-4242-4242-4242-424242424242", "console", 100, 12},
                  {"43434343-4343-4343-4343-434343434343", "backup", 90, 2400}};
    in.packets = 1000, in.malformed = 5, in.outOfOrder = 2, in.merges = 999, in.refused = 1, in.badNames = 7;
    in.framesWritten = 880, in.framesReplaced = 120;
    in.interface.id = "2468";
    in.interface.state = "running";
    in.interface.framesWritten = 880;
    in.interface.reconnections = 1;
    UniverseStatus artnet = in;
    artnet.sacn = false;
    artnet.universe = "0:0:1";
    artnet.name = "Art-Net 0:0:1";
    artnet.sources = {{"127.0.0.1", "", -1, 40}};
    UniverseStatus out;
    out.toInterface = false;
    out.universe = "7";
    out.name = "sACN 7";
    out.framesRead = 50, out.packetsSent = 60, out.sendErrors = 1, out.inputLosses = 2, out.priority = 150;
    out.interface.id = "2470";
    out.interface.state = "disconnected";
    s.universes = {in, artnet, out};
    return s;
}

TEST(StatusRecord, ReadsBackWhatItWrote)
{
    const std::string json = StatusJson(SampleStatus());
    BridgeStatus back;
    ASSERT_TRUE(StatusFromJson(json, &back));
    EXPECT_EQ(json, StatusJson(back));
    EXPECT_EQ(7u, back.universes[0].badNames);
    EXPECT_NE(std::string::npos, json.find("\"sacn_not_ours\":11,\"artnet_not_ours\":12")) << json;
    EXPECT_EQ(11u, back.sacnNotOurs);
    EXPECT_EQ(12u, back.artnetNotOurs);
    EXPECT_EQ(json.find("\"bad_names\":7"), json.rfind("\"bad_names\"")) << "sACN's only: " << json;
    EXPECT_EQ(StatusLines(SampleStatus()), StatusLines(back));
    const std::vector<std::string> report = StatusReport(back);
    ASSERT_EQ(1u + 3u + 3u, report.size()) << "the bridge, three universes, three sources";
    EXPECT_EQ(0u, report[0].find("bridge up 61 s, network 127.0.0.1")) << report[0];
    EXPECT_EQ("  source 43434343-4343-4343-4343-434343434343 \"backup\", priority 90, last seen 2400 ms ago",
              report[3]);
    EXPECT_EQ("  source 127.0.0.1, last seen 40 ms ago", report[5]);
}

TEST(StatusRecord, LogLinesShowControlCharactersEscaped)
{
    struct Case {
        const char* what;
        std::string name;
        const char* logged;
    };
    const Case cases[] = {
        {"plain", "console", "\"console\""},
        {"line feed forging a line", "x\nvexa bridge: FAKE", "\"x\\x0avexa bridge: FAKE\""},
        {"carriage return", "a\rb", "\"a\\x0db\""},
        {"escape sequence", "\x1b[2J", "\"\\x1b[2J\""},
        {"delete", "a\x7f", "\"a\\x7f\""},
        {"C1 control (U+009B)", "a\xc2\x9b", "\"a\\u009b\""},
        {"quote and backslash", "a\"b\\", "\"a\\\"b\\\\\""},
        {"other text kept", "caf\xc3\xa9 \xc2\xa0", "\"caf\xc3\xa9 \xc2\xa0\""},
    };
    for (const Case& c : cases) EXPECT_EQ(c.logged, LogQuoted(c.name)) << c.what;
    BridgeStatus s;
    UniverseStatus u;
    u.sources = {{"42424242-4242-4242-4242-424242424242", "a\nb", 100, 0}};
    s.universes = {u};
    const std::vector<std::string> report = StatusReport(s);
    ASSERT_EQ(3u, report.size());
    EXPECT_NE(std::string::npos, report[2].find("\"a\\x0ab\"")) << report[2];
}

TEST(StatusRecord, NumbersOutOfRangeAreClamped)
{
    BridgeStatus s;
    ASSERT_TRUE(StatusFromJson("{\"uptime_ms\":1e300,\"artpoll_received\":-1e300,\"universes\":[{\"packets\":"
                               "18446744073709551616,\"merges\":18446744073709549568,\"priority\":1e300,"
                               "\"sources\":[{\"priority\":1e300,\"age_ms\":-nan},{\"priority\":-1e300},"
                               "{\"priority\":-nan}]}]}",
                               &s));
    EXPECT_EQ(UINT64_MAX, s.uptimeMs);
    EXPECT_EQ(0u, s.polls);
    ASSERT_EQ(1u, s.universes.size());
    const UniverseStatus& u = s.universes[0];
    EXPECT_EQ(UINT64_MAX, u.packets) << "2^64";
    EXPECT_EQ(18446744073709549568u, u.merges) << "the largest double below 2^64 is kept";
    EXPECT_EQ(255, u.priority);
    ASSERT_EQ(3u, u.sources.size());
    EXPECT_EQ(0u, u.sources[0].ageMs);
    for (const SourceStatus& source : u.sources) EXPECT_EQ(-1, source.priority) << "beyond 0-255, or NaN";
}

TEST(StatusRecord, RefusesWhatIsNoRecord)
{
    std::string deep;
    for (int i = 0; i < 100; ++i) deep += "[";
    for (int i = 0; i < 100; ++i) deep += "]";
    const char* const cases[] = {
        "",
        "not json",
        "[]",
        "{}",
        "{\"universes\":[",
        "{\"universes\":[]} trailing",
        "{\"universes\":[{\"name\":\"unterminated}]}",
        "{\"universes\":[],}",
    };
    BridgeStatus status;
    for (const char* c : cases) EXPECT_FALSE(StatusFromJson(c, &status)) << c;
    EXPECT_FALSE(StatusFromJson("{\"universes\":" + deep + "}", &status)) << "nesting beyond the reader's depth";
    EXPECT_TRUE(StatusFromJson("{\"universes\":[]}", &status));
}

}  // namespace
