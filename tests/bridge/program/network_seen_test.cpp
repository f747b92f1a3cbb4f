// The network table on a fake clock: what the console's network page shows
// of sACN data and discovery packets and of ArtDmx, its bounds (the least
// recently seen goes first), how it forgets, and the names it keeps. Under
// it, the slot table against a plain model.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "../packet_builder.h"
#include "program/network_seen.h"
#include "program/seen_slots.h"
#include "sacn/sacn_packet.h"

using namespace bridge;
using namespace bridge::program;
using bridgetest::Bytes;

namespace {

// One thing the table is told, at `at` ms.
struct Seen {
    // The kind decides how the rest is used: Data sends one packet for each universe, Discovery
    // one packet with the whole list, and ArtDmx uses just who, universes and at.
    enum Kind { Data, Discovery, ArtDmx } kind;
    uint32_t who;  // sACN: the CID's number (CidOf); Art-Net: the sender's address
    std::vector<uint16_t> universes;
    Millis at;
    // The fields from here on have defaults, so a row may stop after the time. A row that sets the
    // priority has to give name and ip too, as the values go by position.
    std::string name = "desk";
    uint32_t ip = 0x0A000001;  // sACN: 10.0.0.1
    uint8_t priority = 100;
};

sacn::Cid CidOf(uint32_t n)
{
    sacn::Cid cid;
    // Twelve bytes of 0xC0, then n with its highest byte first: byte 12 takes n >> 24 and byte 15
    // takes n itself. CidOf(45) therefore ends in 0000002d, and CIDs sort in the order of their
    // numbers.
    for (size_t i = 0; i < sacn::kCidBytes; ++i)
        cid.bytes[i] = static_cast<uint8_t>(i < 12 ? 0xC0 : n >> (8 * (15 - i)));
    return cid;
}

Bytes WithCid(Bytes b, uint32_t n)
{
    const sacn::Cid cid = CidOf(n);
    // Writes over the CID in a finished packet. The packet's length stays the same and it carries
    // no checksum, so nothing else has to be adjusted.
    std::copy(cid.bytes, cid.bytes + sacn::kCidBytes, b.begin() + sacn::layout::kCid);
    return b;
}

void Tell(NetworkSeen& table, const Seen& s)
{
    // Discovery goes round once, with a 0 that is not used, because its single packet carries all
    // the universes. The other kinds go round once for each universe.
    for (const uint16_t u : s.kind == Seen::Discovery ? std::vector<uint16_t>{0} : s.universes) {
        if (s.kind == Seen::ArtDmx) {
            table.OnArtDmx(s.who, u, s.at);
        } else if (s.kind == Seen::Data) {
            bridgetest::SacnData d;
            d.name = s.name;
            d.priority = s.priority;
            d.universe = u;
            const Bytes b = WithCid(bridgetest::SacnDataPacket(d), s.who);
            uint16_t peeked = 0;
            // Data packets reach the table as raw bytes with the universe peeked from them, while
            // a discovery packet is decoded in full first. A packet built wrongly fails here and
            // not as a puzzling view later.
            ASSERT_TRUE(sacn::PeekUniverse(b.data(), b.size(), &peeked));
            table.OnSacnData(b.data(), peeked, s.ip, s.at);
        } else {
            const Bytes b = WithCid(bridgetest::SacnDiscoveryPacket(0, s.name, 0, 0, s.universes), s.who);
            sacn::Packet p;
            ASSERT_EQ(sacn::Drop::None, sacn::Decode(b.data(), b.size(), &p));
            table.OnSacnDiscovery(p.discovery, s.ip, s.at);
        }
    }
}

// The view as lines: "sacn NAME CID IP [u,...] AGEms" and "artnet IP [...] AGEms".
std::string Text(const console::NetworkView& v)
{
    std::ostringstream out;
    for (const console::SacnSourceView& s : v.sacnSources) {
        // A CID is written with 36 characters. The last six are enough to tell the test's sources
        // apart, so CidOf(1) shows as 000001.
        out << "sacn " << s.name << " " << s.cid.substr(30) << " " << s.ip << " [";
        for (size_t i = 0; i < s.universes.size(); ++i) out << (i ? "," : "") << s.universes[i];
        out << "] " << s.lastSeenMs << "ms\n";
    }
    for (const console::ArtnetSenderView& a : v.artnetSenders) {
        out << "artnet " << a.ip << " [";
        for (size_t i = 0; i < a.universes.size(); ++i) out << (i ? "," : "") << a.universes[i];
        out << "] " << a.lastSeenMs << "ms\n";
    }
    return out.str();
}

struct Case {
    const char* name;
    std::vector<Seen> seen;
    Millis now;
    const char* view;
    // Last and with a default, so that only the rows about bounds or the forgetting time have to
    // name limits.
    NetworkSeenLimits limits = NetworkSeenLimits();
};

void RunCases(const std::vector<Case>& cases)
{
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new table for each row, so rows do not depend on their order. Forget runs before View
        // at the same time, as a view without Forget has a test of its own.
        NetworkSeen table(c.limits);
        for (const Seen& s : c.seen) Tell(table, s);
        table.Forget(c.now);
        EXPECT_EQ(c.view, Text(table.View(c.now)));
    }
}

TEST(NetworkSeen, SourcesAndSendersAsTheConsoleShowsThem)
{
    using S = Seen;
    // The age runs from when the source was last noted, not from its last packet. In the row with
    // discovery at 0 and data at 50, the data adds universe 40 but comes within 250 ms, so at 60
    // the age is 60 and not 10.
    RunCases({
        {"nothing seen", {}, 100, ""},
        {"a source's data packets, universes ascending",
         {{S::Data, 1, {9, 2, 5}, 1000}},
         1400,
         "sacn desk 000001 10.0.0.1 [2,5,9] 400ms\n"},
        {"a universe noted again by data, listed once",
         {{S::Data, 1, {2, 2, 2}, 10}},
         10,
         "sacn desk 000001 10.0.0.1 [2] 0ms\n"},
        {"discovery's universes with those of data packets",
         {{S::Discovery, 1, {1, 2, 3}, 0}, {S::Data, 1, {3, 40}, 50}},
         60,
         "sacn desk 000001 10.0.0.1 [1,2,3,40] 60ms\n"},
        {"a source known by its discovery alone",
         {{S::Discovery, 7, {100, 63999}, 0, "far desk", 0xC0A80105}},
         5,
         "sacn far desk 000007 192.168.1.5 [100,63999] 5ms\n"},
        {"discovery's universes outside 1-63999 left out",
         {{S::Discovery, 1, {0, 1, 64000, 64214, 65535}, 0}},
         0,
         "sacn desk 000001 10.0.0.1 [1] 0ms\n"},
        {"sources by name, then by CID",
         {{S::Data, 3, {1}, 0, "b"}, {S::Data, 2, {1}, 0, "b"}, {S::Data, 1, {1}, 0, "c"}, {S::Data, 4, {1}, 0, "a"}},
         0,
         "sacn a 000004 10.0.0.1 [1] 0ms\nsacn b 000002 10.0.0.1 [1] 0ms\nsacn b 000003 10.0.0.1 [1] 0ms\n"
         "sacn c 000001 10.0.0.1 [1] 0ms\n"},
        {"one CID from a new address and with a new name",
         {{S::Data, 1, {1}, 0, "old", 0x0A000001}, {S::Data, 1, {2}, 300, "new", 0x0A000002}},
         300,
         "sacn new 000001 10.0.0.2 [1,2] 0ms\n"},
        {"the latest name, from discovery or data",
         {{S::Data, 1, {1}, 0, "data"}, {S::Discovery, 1, {1}, 100, "discovery"}},
         100,
         "sacn discovery 000001 10.0.0.1 [1] 0ms\n"},
        {"Art-Net senders by address as a number, Port-Addresses as net:subnet:universe",
         {{S::ArtDmx, 0x0A00000A, {0x0001, 0x7FFF, 0x0120}, 0}, {S::ArtDmx, 0x0A000009, {0}, 20}},
         40,
         "artnet 10.0.0.9 [0:0:0] 20ms\nartnet 10.0.0.10 [0:0:1,1:2:0,127:15:15] 40ms\n"},
        {"an ArtDmx from no IPv4 address not noted", {{S::ArtDmx, 0, {1}, 0}}, 0, ""},
    });
}

// A universe (and its source) is noted again only after noteEvery: its age
// grows until then.
TEST(NetworkSeen, NotedAgainOnlyAfterNoteEvery)
{
    using S = Seen;
    // The limit is exact: 249 ms after the first note nothing is renewed, at 250 ms it is. A
    // universe not listed yet is added at once whatever the source's age. A time before the last
    // note renews too; otherwise a clock set back from 5000 to 4000 would leave the source without
    // a new note until 5250.
    RunCases({
        {"within 250 ms: the first note stands",
         {{S::Data, 1, {1}, 1000}, {S::Data, 1, {1}, 1249}},
         1249,
         "sacn desk 000001 10.0.0.1 [1] 249ms\n"},
        {"at 250 ms: renewed",
         {{S::Data, 1, {1}, 1000}, {S::Data, 1, {1}, 1250}},
         1250,
         "sacn desk 000001 10.0.0.1 [1] 0ms\n"},
        {"a new universe of the source within 250 ms is listed, the source's age stands",
         {{S::Data, 1, {1}, 1000}, {S::Data, 1, {2}, 1100}},
         1100,
         "sacn desk 000001 10.0.0.1 [1,2] 100ms\n"},
        {"the name within 250 ms is not taken",
         {{S::Data, 1, {1}, 1000, "first"}, {S::Data, 1, {1}, 1100, "second"}},
         1100,
         "sacn first 000001 10.0.0.1 [1] 100ms\n"},
        {"an Art-Net sender alike",
         {{S::ArtDmx, 0x0A000001, {1}, 1000}, {S::ArtDmx, 0x0A000001, {1}, 1200}},
         1200,
         "artnet 10.0.0.1 [0:0:1] 200ms\n"},
        {"a clock that went back renews",
         {{S::Data, 1, {1}, 5000}, {S::Data, 1, {1}, 4000}},
         4000,
         "sacn desk 000001 10.0.0.1 [1] 0ms\n"},
    });
}

TEST(NetworkSeen, ForgottenAfterNothingSeenForForgetAfter)
{
    using S = Seen;
    NetworkSeenLimits oneSecond;
    // In the row that uses this, at 1001 the source told at 0 is 1001 ms old and goes, while the
    // sender told at 500 is 501 ms old and stays.
    oneSecond.forgetAfter = 1000;
    // Exactly 30000 ms is still kept and 30001 is not. Universes age on their own: with 1 and 2
    // told at 0 and 2 again at 20000, at 30001 universe 1 is dropped and the source stays with an
    // age of 10001.
    RunCases({
        {"a source seen 30 s ago stays", {{S::Data, 1, {1}, 5000}}, 35000, "sacn desk 000001 10.0.0.1 [1] 30000ms\n"},
        {"a source seen over 30 s ago goes", {{S::Data, 1, {1}, 5000}}, 35001, ""},
        {"a sender seen over 30 s ago goes", {{S::ArtDmx, 0x0A000001, {1}, 5000}}, 35001, ""},
        {"a source known by discovery alone goes", {{S::Discovery, 1, {1}, 0}}, 30001, ""},
        {"a universe not seen for 30 s leaves the list of a source still seen",
         {{S::Data, 1, {1, 2}, 0}, {S::Data, 1, {2}, 20000}},
         30001,
         "sacn desk 000001 10.0.0.1 [2] 10001ms\n"},
        {"a source renewed stays, another goes",
         {{S::Data, 1, {1}, 0}, {S::Data, 2, {1}, 0}, {S::Data, 2, {1}, 10000}},
         30001,
         "sacn desk 000002 10.0.0.1 [1] 20001ms\n"},
        {"the time is a parameter",
         {{S::Data, 1, {1}, 0}, {S::ArtDmx, 0x0A000001, {1}, 500}},
         1001,
         "artnet 10.0.0.1 [0:0:1] 501ms\n",
         oneSecond},
    });
}

// Forget not run: what is older than forgetAfter is still left out of the view.
TEST(NetworkSeen, TheViewLeavesOutWhatIsDueToBeForgotten)
{
    NetworkSeen table;
    Tell(table, {Seen::Data, 1, {1, 2}, 0});
    Tell(table, {Seen::Data, 2, {3}, 20000});
    Tell(table, {Seen::Data, 2, {4}, 40000});
    // At 70000 source 1 is long due, and so is universe 3, last seen 50000 ms before. Source 2 was
    // noted at 40000, exactly 30000 ms ago, and is still shown.
    EXPECT_EQ("sacn desk 000002 10.0.0.1 [4] 30000ms\n", Text(table.View(70000)));
    // The earlier time is asked for second on purpose. Universe 3 is back in the list, which shows
    // that View only leaves things out and removes nothing from the table.
    EXPECT_EQ("sacn desk 000002 10.0.0.1 [3,4] 1ms\n", Text(table.View(40001)));
}

TEST(NetworkSeen, BoundedTheLeastRecentlySeenGoingFirst)
{
    using S = Seen;
    NetworkSeenLimits small;
    // Bounds this small are reached by a few packets. The limit on universes holds for each source
    // and each sender, not for the table as a whole.
    small.sources = 2, small.senders = 2, small.universes = 3;
    // Among entries of the same time, the order in which they were told decides. Universes 1, 2
    // and 3 are all noted at 0 and 1 is renewed at 300, so 4 takes the place of 2. For the same
    // reason a discovery list of five keeps its last three.
    RunCases({
        {"a third source takes the place of the one seen least recently",
         {{S::Data, 1, {1}, 0}, {S::Data, 2, {1}, 300}, {S::Data, 1, {1}, 600}, {S::Data, 3, {1}, 900}},
         900,
         "sacn desk 000001 10.0.0.1 [1] 300ms\nsacn desk 000003 10.0.0.1 [1] 0ms\n",
         small},
        {"a source taking an old one's place starts with no universes",
         {{S::Data, 1, {5, 6}, 0}, {S::Data, 2, {1}, 100}, {S::Data, 3, {7}, 200}},
         200,
         "sacn desk 000002 10.0.0.1 [1] 100ms\nsacn desk 000003 10.0.0.1 [7] 0ms\n",
         small},
        {"a fourth universe takes the place of the one seen least recently",
         {{S::Data, 1, {1, 2, 3}, 0}, {S::Data, 1, {1}, 300}, {S::Data, 1, {4}, 400}},
         400,
         "sacn desk 000001 10.0.0.1 [1,3,4] 100ms\n",
         small},
        {"Art-Net senders and their Port-Addresses alike",
         {{S::ArtDmx, 1, {1, 2, 3, 4}, 0}, {S::ArtDmx, 2, {1}, 10}, {S::ArtDmx, 3, {1}, 20}},
         20,
         "artnet 0.0.0.2 [0:0:1] 10ms\nartnet 0.0.0.3 [0:0:1] 0ms\n",
         small},
        {"discovery's long list keeps its last universes",
         {{S::Discovery, 1, {10, 11, 12, 13, 14}, 0}},
         0,
         "sacn desk 000001 10.0.0.1 [12,13,14] 0ms\n",
         small},
    });
}

// The default bounds: 256 sources, 256 senders, 512 universes each.
TEST(NetworkSeen, DefaultBoundsHoldTheNewest)
{
    NetworkSeen table;
    // Source n is seen at time n, so the order of age is the order of the numbers. 300 sources for
    // 256 places push out the first 44, and 45 is the oldest left.
    for (uint32_t n = 1; n <= 300; ++n) Tell(table, {Seen::Data, n, {1}, n});
    for (uint32_t n = 1; n <= 300; ++n) table.OnArtDmx(0x0A000000 + n, 1, n);
    std::vector<uint16_t> many;
    for (uint16_t u = 1; u <= 600; ++u) many.push_back(u);
    // Source 300 already has universe 1 from the loop above, and 1 ms later it is not noted
    // afresh. With 2 to 600 added that makes 600 universes for 512 places, so 1 to 88 go.
    Tell(table, {Seen::Data, 300, many, 301});
    for (const uint16_t u : many) table.OnArtDmx(0x0A000000 + 300, u, 301);
    const console::NetworkView v = table.View(301);
    ASSERT_EQ(256u, v.sacnSources.size());
    ASSERT_EQ(256u, v.artnetSenders.size());
    // The sources share one name, so the CID alone sets their order: the front is the lowest
    // number kept, 45 or hexadecimal 2d, and the back is source 300.
    EXPECT_EQ("c0c0c0c0-c0c0-c0c0-c0c0-c0c00000002d", v.sacnSources.front().cid) << "sources 1-44 gone";
    EXPECT_EQ("10.0.0.45", v.artnetSenders.front().ip) << "senders 1-44 gone";
    const console::SacnSourceView& last = v.sacnSources.back();
    ASSERT_EQ(512u, last.universes.size());
    EXPECT_EQ(89, last.universes.front()) << "universes 1-88 gone";
    EXPECT_EQ(600, last.universes.back());
    const console::ArtnetSenderView& sender = v.artnetSenders.back();
    ASSERT_EQ(512u, sender.universes.size());
    // The oldest Port-Address left is 89, hexadecimal 59, which is subnet 5 and universe 9 of net
    // 0.
    EXPECT_EQ("0:5:9", sender.universes.front()) << "Port-Addresses 1-88 gone";
}

// Names are kept as text a page can show: what is not well-formed UTF-8 is
// mended (each bad byte U+FFFD), a name filling the field is kept whole;
// control characters stay (JSON escapes them).
TEST(NetworkSeen, NamesKeptAsWellFormedText)
{
    struct NameCase {
        const char* name;
        std::string field;
        std::string shown;
    };
    // The name field of an sACN packet is 64 bytes long, so this name leaves no room for a closing
    // NUL, and reading it has to stop at the field's end.
    const std::string full(64, 'n');
    const NameCase cases[] = {
        {"plain", "Desk 1", "Desk 1"},
        {"UTF-8 kept", "B\xC3\xBChne \xE2\x80\x93 1", "B\xC3\xBChne \xE2\x80\x93 1"},
        {"a bad byte mended", "a\xFFz", "a\xEF\xBF\xBDz"},
        {"a surrogate's bytes mended", "\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"64 bytes and no NUL", full, full},
        {"a control character kept", "a\nb", "a\nb"},
        {"empty", "", ""},
    };
    for (const NameCase& c : cases) {
        SCOPED_TRACE(c.name);
        // The name comes in by two ways, out of the raw data packet and out of the decoded
        // discovery packet, and both must mend it alike. Each kind has its own table, so the
        // second name does not meet the first.
        for (const Seen::Kind kind : {Seen::Data, Seen::Discovery}) {
            NetworkSeen table;
            Tell(table, {kind, 1, {1}, 0, c.field});
            const console::NetworkView v = table.View(0);
            ASSERT_EQ(1u, v.sacnSources.size());
            EXPECT_EQ(c.shown, v.sacnSources[0].name) << (kind == Seen::Data ? "data" : "discovery");
        }
    }
}

TEST(NetworkSeen, PriorityOfTheLatestDataPacket)
{
    NetworkSeen table;
    uint8_t priority = 0;
    EXPECT_FALSE(table.Priority(CidOf(1), &priority)) << "unknown";
    // Discovery packets carry no priority. The source is known from here on, yet Priority must
    // still answer false and not give a made-up value.
    Tell(table, {Seen::Discovery, 1, {1}, 0});
    EXPECT_FALSE(table.Priority(CidOf(1), &priority)) << "discovery alone";
    // This comes 100 ms after the discovery noted the same source and universe. The priority is
    // taken although the source is not due to be noted again.
    Tell(table, {Seen::Data, 1, {1}, 100, "desk", 1, 150});
    ASSERT_TRUE(table.Priority(CidOf(1), &priority));
    EXPECT_EQ(150, priority);
    // The priority is kept for the source and not for each universe, and the latest one counts,
    // not the highest: 90 from universe 2 replaces 150 from universe 1.
    Tell(table, {Seen::Data, 1, {2}, 400, "desk", 1, 90});
    ASSERT_TRUE(table.Priority(CidOf(1), &priority));
    EXPECT_EQ(90, priority);
}

// The slot table against a plain model (a list in the order last seen), its
// keys few and its hash buckets crowded, so that removals move entries back
// across wrapped runs of buckets.
TEST(SeenSlots, AgreesWithAPlainModel)
{
    // With a capacity of 1 each new key pushes out the one before; the larger tables give longer
    // chains and more removals from the middle.
    const size_t capacities[] = {1, 3, 8, 64};
    for (const size_t capacity : capacities) {
        SCOPED_TRACE("capacity " + std::to_string(capacity));
        SeenSlots<uint16_t> table(capacity);
        std::list<uint16_t> model;  // most recent first
        // A fixed seed for each capacity, so a failing step number can be reached again by running
        // the test once more.
        std::mt19937 random(static_cast<uint32_t>(capacity));
        for (int step = 0; step < 20000; ++step) {
            // About three times as many keys as places, which keeps both hits and evictions
            // frequent: a capacity of 1 draws from 0 to 4, a capacity of 8 from 0 to 25.
            const uint16_t key = static_cast<uint16_t>(random() % (3 * capacity + 2));
            const Millis now = static_cast<Millis>(step);
            const int slot = table.Find(key);
            const auto it = std::find(model.begin(), model.end(), key);
            // Both sides must agree on whether the key is present before either is changed,
            // because the branches below act on both from the table's answer alone.
            ASSERT_EQ(it != model.end(), slot != SeenSlots<uint16_t>::kNone) << "step " << step;
            const int action = static_cast<int>(random() % 4);
            if (slot == SeenSlots<uint16_t>::kNone) {
                // The model drops its last key by hand. The table is told nothing of it: Add has
                // to make room itself by letting its oldest entry go.
                if (model.size() == capacity) model.pop_back();
                model.push_front(key);
                table.Add(key, now);
            } else if (action == 0) {
                model.erase(it);
                table.Remove(slot);
            } else {
                // Erasing and pushing to the front is the model's form of Touch: the key becomes
                // the newest and the others keep their order.
                model.erase(it);
                model.push_front(key);
                table.Touch(slot, now);
            }
            ASSERT_EQ(model.size(), table.Size());
            std::vector<uint16_t> order;
            // Walks from the newest entry to the oldest. Comparing the whole order at each step
            // catches a broken link at the step that caused it, not when the entry is next
            // evicted.
            for (int s = table.First(); s != SeenSlots<uint16_t>::kNone; s = table.Next(s))
                order.push_back(table.KeyOf(s));
            ASSERT_EQ(std::vector<uint16_t>(model.begin(), model.end()), order) << "step " << step;
            // An empty table has no oldest entry to ask for, and back() on an empty list is
            // undefined.
            if (!model.empty()) {
                ASSERT_EQ(model.back(), table.KeyOf(table.Oldest()));
            }
        }
        // Each step looked up one key only. This last pass tries every key that could have been
        // drawn, so an entry lost from its bucket, or one still found after its removal, shows
        // even if it was not drawn again.
        for (uint16_t key = 0; key < 3 * capacity + 2; ++key) {
            const bool inModel = std::find(model.begin(), model.end(), key) != model.end();
            EXPECT_EQ(inModel, table.Find(key) != SeenSlots<uint16_t>::kNone) << "key " << key;
        }
    }
}

}  // namespace
