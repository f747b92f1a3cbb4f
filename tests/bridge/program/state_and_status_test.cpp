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

// Checks two kinds of text that have to survive a round trip: the CID kept in a TOML file, and the
// status record that StatusJson writes and StatusFromJson reads. The state tests call
// LoadOrCreateCid on files in a temporary folder and compare the bytes left on disk. The status
// tests build a BridgeStatus or a raw JSON text, pass it through the reader, and compare fields,
// error texts or the lines of StatusReport. Reader and writer are tested as a pair, so a field
// added to one has to be added to the other.
std::string ReadAll(const std::string& path)
{
    // Binary mode keeps line endings as they are on disk, so the comparison is byte for byte on
    // Windows too. A file that cannot be opened reads as empty text, which matches none of the
    // refused cases.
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
    // No file has been written at this path, so the first call has to make the CID and store it.
    ASSERT_TRUE(LoadOrCreateCid(path, &first, &error, &warning)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    // The version is the high half of byte 6, so the byte lies in 0x40-0x4F. The variant is the
    // top two bits of byte 8, binary 10, so that byte lies in 0x80-0xBF.
    EXPECT_EQ(0x40, first.bytes[6] & 0xF0) << "a UUID of version 4";
    EXPECT_EQ(0x80, first.bytes[8] & 0xC0) << "of the RFC 4122 variant";
    // A version 4 UUID is random, so equal texts mean that the second call read the stored CID and
    // did not make another.
    ASSERT_TRUE(LoadOrCreateCid(path, &again, &error, &warning)) << error;
    EXPECT_EQ(CidText(first), CidText(again));
}

TEST(StateFile, FilesHoldingNoCidAreRefusedAndLeftAlone)
{
    struct Case {
        const char* name;
        const char* text;
    };
    // The rows fail at different depths: broken TOML, good TOML without the key, a value of the
    // wrong type, and strings that do not parse as a CID. The last has 11 digits in its final
    // group where 12 are needed.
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
        // A refused file must keep its bytes: writing a fresh CID over it would make the bridge
        // appear as a different sACN source and destroy what the user may want to repair.
        EXPECT_EQ(c.text, ReadAll(path)) << "the file was changed";
    }
}

TEST(StateFile, CidTextRoundTrips)
{
    struct Case {
        const char* text;
        bool valid;
    };
    // The fifth row has the full 36 characters but its first dash one place early, so checking the
    // length alone would not refuse it. The one before it has all 32 digits and no dashes, the one
    // after a letter beyond f.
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
        // ParseCid takes capital hex digits but CidText writes small ones, so the expected text is
        // lowered first; ABCDEFAB comes back as abcdefab.
        for (char& ch : lower) ch = static_cast<char>(ch >= 'A' && ch <= 'F' ? ch - 'A' + 'a' : ch);
        EXPECT_EQ(lower, CidText(cid));
    }
}

BridgeStatus SampleStatus()
{
    BridgeStatus s;
    s.uptimeMs = 61234;
    s.cid = "42424242-4242-4242-4242-424242424242";
    // Holds a quote, a backslash and a control character, which JSON has to escape. The space
    // after \x01 matters: without it the b of bridge would be read as another hex digit of the
    // escape.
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
    // The copy takes along every counter, badNames 7 included. The round-trip test relies on that
    // when it checks that the JSON gives bad_names for sACN only.
    UniverseStatus artnet = in;
    artnet.sacn = false;
    artnet.universe = "0:0:1";
    artnet.name = "Art-Net 0:0:1";
    // Art-Net carries no priority, which -1 stands for; the report line for this source leaves out
    // both the priority and the empty name.
    artnet.sources = {{"127.0.0.1", "", -1, 40}};
    UniverseStatus out;
    out.toInterface = false;
    out.universe = "7";
    out.name = "sACN 7";
    out.framesRead = 50, out.packetsSent = 60, out.sendErrors = 1, out.inputLosses = 2, out.priority = 150;
    out.interface.id = "2470";
    out.interface.state = "disconnected";
    s.universes = {in, artnet, out};
    ShowStatus lobby;
    lobby.name = "lobby";
    lobby.file = "/var/lib/vexa/lobby.vxs";
    lobby.lengthS = 60;
    lobby.universes = {"sACN 1", "interface 2470"};
    lobby.playsTo = {"2468"};
    lobby.playing = true;
    lobby.startedBy = "trigger";
    lobby.positionS = 12.5;
    lobby.rounds = 3;
    lobby.priority = 99;
    lobby.loop = true;
    lobby.trigger = "sACN 20 slot 1 at 128";
    lobby.frames = 1200;
    lobby.lateP50Ms = 0.25;
    lobby.lateP99Ms = 0.5;
    lobby.lateMaxMs = 1.25;
    // Only the name is set, so the report line for this show also pins the defaults: not playing,
    // priority 99, no interface.
    ShowStatus idle;
    idle.name = "finale";
    s.shows = {lobby, idle};
    return s;
}

TEST(StatusRecord, ReadsBackWhatItWrote)
{
    const std::string json = StatusJson(SampleStatus());
    BridgeStatus back;
    std::string error;
    ASSERT_TRUE(StatusFromJson(json, &back, &error)) << error;
    // Comparing the two JSON texts covers each field that is written, but a field the writer left
    // out would be missing from both. The checks on single fields and on the text close that gap
    // for the counters they name.
    EXPECT_EQ(json, StatusJson(back));
    EXPECT_EQ(7u, back.universes[0].badNames);
    EXPECT_NE(std::string::npos, json.find("\"sacn_not_ours\":11,\"artnet_not_ours\":12")) << json;
    EXPECT_EQ(11u, back.sacnNotOurs);
    EXPECT_EQ(12u, back.artnetNotOurs);
    // The first bad_names with a 7 is also the last bad_names at all, so it occurs once. Were the
    // key absent, both searches would give npos and agree; the check of badNames above rules that
    // out.
    EXPECT_EQ(json.find("\"bad_names\":7"), json.rfind("\"bad_names\"")) << "sACN's only: " << json;
    EXPECT_EQ(StatusLines(SampleStatus()), StatusLines(back));
    const std::vector<std::string> report = StatusReport(back);
    // Sources follow their universe, so the order is: bridge 0, sACN 1 at 1 with sources 2 and 3,
    // Art-Net at 4 with source 5, sACN 7 at 6, shows at 7 and 8. The indexes below depend on it.
    ASSERT_EQ(1u + 3u + 3u + 2u, report.size()) << "the bridge, three universes, three sources, two shows";
    // Times are given to one decimal. The maximum of 1.25 is exact in binary, a tie that here goes
    // to the even digit, 1.2.
    EXPECT_EQ("show lobby: playing at 12.5 s of 60.0 s (trigger), priority 99, looped, to 2468; 1200 frames, late p99 "
              "0.5 ms, max 1.2 ms; trigger sACN 20 slot 1 at 128",
              report[7]);
    EXPECT_EQ("show finale: not playing, priority 99, to no interface", report[8]);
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
    // The bridge, one universe and its one source; the name with the line feed must not add a
    // fourth line.
    ASSERT_EQ(3u, report.size());
    EXPECT_NE(std::string::npos, report[2].find("\"a\\x0ab\"")) << report[2];
}

// Names come from the network: whatever their bytes, the record is JSON
// that reads back, with no raw control character in it, and text that was
// not UTF-8 is mended (U+FFFD) instead of refused.
TEST(StatusRecord, HostileNamesAreWrittenAsJson)
{
    // The names are std::string, not const char*, because one holds a zero byte and is built with
    // its length, 9; a C string would end there.
    struct Case {
        const char* what;
        std::string name;
        std::string readBack;
    };
    // Each byte that cannot be part of valid UTF-8 becomes one U+FFFD, so the surrogate's three
    // bytes give three of them, while the cut sequence is a single byte and gives one.
    const Case cases[] = {
        {"quotes and backslashes", "a\"b\\c\"", "a\"b\\c\""},
        {"a line feed forging a record", "x\"}\n{\"uptime_ms\":1", "x\"}\n{\"uptime_ms\":1"},
        {"control characters", std::string("\x01\x1b[2J\t\r\0z", 9), std::string("\x01\x1b[2J\t\r\0z", 9)},
        {"Latin-1, not UTF-8", "B\xfchne", "B\xef\xbf\xbdhne"},
        {"a lone continuation byte", "a\x80z", "a\xef\xbf\xbdz"},
        {"a cut sequence at the end", "caf\xc3", "caf\xef\xbf\xbd"},
        {"a surrogate in UTF-8 form", "\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
        {"UTF-8 kept", "caf\xc3\xa9 \xe2\x82\xac", "caf\xc3\xa9 \xe2\x82\xac"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        BridgeStatus s;
        s.sourceName = c.name;
        UniverseStatus u;
        u.sources = {{"42424242-4242-4242-4242-424242424242", c.name, 100, 0}};
        s.universes = {u};
        const std::string json = StatusJson(s);
        // Escaping line feeds along with the other controls also keeps the record on one line, so
        // a name cannot begin a second one.
        for (const char ch : json) EXPECT_GE(static_cast<unsigned char>(ch), 0x20) << json;
        BridgeStatus back;
        std::string error;
        // The reader refuses text that is not UTF-8, as the refusal cases show, so the mending has
        // to happen while writing.
        ASSERT_TRUE(StatusFromJson(json, &back, &error)) << error << ": " << json;
        EXPECT_EQ(c.readBack, back.sourceName);
        ASSERT_EQ(1u, back.universes.size());
        ASSERT_EQ(1u, back.universes[0].sources.size());
        EXPECT_EQ(c.readBack, back.universes[0].sources[0].name);
    }
}

TEST(StatusRecord, NumbersOutOfRangeAreClamped)
{
    BridgeStatus s;
    std::string error;
    // Counters are clamped to 0 and 2^64 - 1. The range has to be tested before a double is
    // converted, since converting one that does not fit is undefined in C++. The merges value is
    // 2^64 - 2048, which must come through exactly.
    ASSERT_TRUE(StatusFromJson("{\"uptime_ms\":1e300,\"artpoll_received\":-1e300,\"artpoll_held\":-5,\"universes\":"
                               "[{\"packets\":18446744073709551616,\"merges\":18446744073709549568,"
                               "\"refused\":18446744073709551615,\"priority\":1e300,"
                               "\"sources\":[{\"priority\":1e300,\"age_ms\":-1},{\"priority\":-1e300},"
                               "{\"priority\":256},{\"priority\":-1},{\"priority\":200.5}]}]}",
                               &s, &error))
        << error;
    EXPECT_EQ(UINT64_MAX, s.uptimeMs);
    EXPECT_EQ(0u, s.polls);
    EXPECT_EQ(0u, s.pollsHeld) << "a negative integer";
    ASSERT_EQ(1u, s.universes.size());
    const UniverseStatus& u = s.universes[0];
    EXPECT_EQ(UINT64_MAX, u.packets) << "2^64";
    EXPECT_EQ(18446744073709549568u, u.merges) << "the largest double below 2^64 is kept";
    EXPECT_EQ(UINT64_MAX, u.refused) << "2^64 - 1, an integer";
    // A universe's priority is clamped to 255, but a source's priority outside 0-255 becomes -1,
    // the same as having none. 200.5 is in range and loses its fraction.
    EXPECT_EQ(255, u.priority);
    ASSERT_EQ(5u, u.sources.size());
    EXPECT_EQ(0u, u.sources[0].ageMs);
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(-1, u.sources[i].priority) << "beyond 0-255: source " << i;
    EXPECT_EQ(200, u.sources[4].priority);
}

TEST(StatusRecord, FieldsMissingKeepTheirDefaults)
{
    BridgeStatus s;
    std::string error;
    // The empty object is a valid universe: a missing key is no error and leaves the field as its
    // constructor set it, here to_interface, sACN and a waiting interface.
    ASSERT_TRUE(StatusFromJson("{\"universes\":[{\"direction\":\"to_network\"},{}]}", &s, &error)) << error;
    ASSERT_EQ(2u, s.universes.size());
    EXPECT_FALSE(s.universes[0].toInterface);
    EXPECT_TRUE(s.universes[1].toInterface);
    EXPECT_TRUE(s.universes[1].sacn);
    EXPECT_EQ("waiting", s.universes[1].interface.state);
    EXPECT_EQ(-1, SourceStatus().priority);
}

TEST(StatusRecord, RefusesWhatIsNoRecord)
{
    // 100000 nested arrays are well-formed JSON, and the expected error is about universes[0], so
    // the parser has to get through them all. One that recursed for each level could run out of
    // stack.
    std::string deep;
    for (int i = 0; i < 100000; ++i) deep += "[";
    for (int i = 0; i < 100000; ++i) deep += "]";
    struct Case {
        std::string text;
        const char* error;
    };
    // Texts that do not parse, 1e999 among them as too large for a double, all give the same
    // error. Texts that parse but have the wrong shape name the path to the fault, such as
    // universes[1].sources[1].name. A key taken from the record is escaped as in the log, so its
    // line feed shows as \x0a.
    const Case cases[] = {
        {"", "not JSON"},
        {"not json", "not JSON"},
        {"{\"universes\":[", "not JSON"},
        {"{\"universes\":[]} trailing", "not JSON"},
        {"{\"universes\":[{\"name\":\"unterminated}]}", "not JSON"},
        {"{\"universes\":[],}", "not JSON"},
        {"{\"universes\":[{\"packets\":-nan}]}", "not JSON"},
        {"{\"universes\":[{\"packets\":1e999}]}", "not JSON"},
        {"{\"universes\":[{\"name\":\"B\xfchne\"}]}", "not JSON"},
        {"[]", "not an object"},
        {"{}", "no universes"},
        {"{\"universes\":{}}", "universes is not an array"},
        {"{\"universes\":[1]}", "universes[0] is not an object"},
        {"{\"universes\":" + deep + "}", "universes[0] is not an object"},
        {"{\"uptime_ms\":\"61234\",\"universes\":[]}", "uptime_ms is not a number"},
        {"{\"cid\":null,\"universes\":[]}", "cid is not a string"},
        {"{\"sacn_dropped\":[],\"universes\":[]}", "sacn_dropped is not an object"},
        {"{\"artnet_dropped\":{\"a\\nb\":true},\"universes\":[]}", "artnet_dropped \"a\\x0ab\" is not a number"},
        {"{\"universes\":[{},{\"sources\":[{},{\"name\":7}]}]}", "universes[1].sources[1].name is not a string"},
        {"{\"universes\":[{\"sources\":{}}]}", "universes[0].sources is not an array"},
        {"{\"universes\":[{\"interface\":[]}]}", "universes[0].interface is not an object"},
        {"{\"universes\":[{\"interface\":{\"frames_sent\":true}}]}",
         "universes[0].interface.frames_sent is not a number"},
        {"{\"universes\":[{\"direction\":\"sideways\"}]}",
         "universes[0].direction is neither \"to_interface\" nor \"to_network\""},
        {"{\"universes\":[{\"protocol\":\"dmx\"}]}", "universes[0].protocol is neither \"sacn\" nor \"artnet\""},
        {"{\"universes\":[],\"shows\":{}}", "shows is not an array"},
        {"{\"universes\":[],\"shows\":[{\"playing\":1}]}", "shows[0].playing is not true or false"},
        {"{\"universes\":[],\"shows\":[{\"plays_to\":[7]}]}", "shows[0].plays_to holds what is not a string"},
    };
    for (const Case& c : cases) {
        // Cut short because the deeply nested case is over 200000 characters long.
        SCOPED_TRACE(c.text.substr(0, 80));
        BridgeStatus status;
        // A marker to show whether the reader wrote to its output before refusing. Several cases
        // fail only at the second universe or in the shows, after earlier parts were already read.
        status.cid = "untouched";
        std::string error;
        EXPECT_FALSE(StatusFromJson(c.text, &status, &error));
        EXPECT_EQ(c.error, error);
        EXPECT_EQ("untouched", status.cid) << "a refused record changes nothing";
    }
    BridgeStatus status;
    std::string error;
    // The smallest record that is accepted: universes has to be there but may be empty. It differs
    // from the refused {} by that key alone.
    EXPECT_TRUE(StatusFromJson("{\"universes\":[]}", &status, &error)) << error;
}

}  // namespace
