// sACN datagrams to packets and back: tables of valid packets and of packets
// damaged in one field of one layer, each naming the reason it is dropped.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "packet_builder.h"
#include "sacn/sacn_encode.h"
#include "sacn/sacn_packet.h"

using namespace bridge::sacn;
using bridgetest::Bytes;
using bridgetest::Put16;
using bridgetest::Put32;
using bridgetest::SacnData;

namespace {

// Decodes from a heap block of exactly the datagram's size, so that a sanitizer
// build sees any read past it.
Drop DecodeExact(const Bytes& bytes, Packet* out)
{
    // An empty datagram still gets a block of one byte, so that Decode is handed a real pointer
    // together with the length 0.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    // The data pointer of an empty vector may be null, which memcpy does not accept even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    const Drop drop = Decode(block.get(), bytes.size(), out);
    // Slots point into the block: check them before it goes.
    if (drop == Drop::None && out->kind == Kind::Data && out->data.slotCount != 0) {
        // Byte 125 holds the start code, so the first level is at 126. The block is freed when
        // this function returns and out->data.slots then dangles: callers may compare slotCount,
        // but must not read the levels through the packet.
        EXPECT_EQ(0, std::memcmp(out->data.slots, bytes.data() + 126, out->data.slotCount));
    }
    return drop;
}

// The same fields build the datagram and serve as the expected result, so a new case needs no
// second list of values.
struct DataCase {
    const char* name;
    SacnData fields;
};

// Each packet is built from its fields, decoded, and compared with them field by field. The cases
// sit on the edges of what is accepted; the values just past those edges are in the table of
// damaged packets.
TEST(SacnDecode, ValidDataPackets)
{
    SacnData one;
    // No levels at all: the datagram ends with its start code, and the decoder must report a
    // slotCount of 0 rather than drop it.
    one.slots = Bytes();
    SacnData edges;
    // 200 is the highest priority taken and 63999 the highest universe; 201 and 64000 are dropped
    // in the table of damaged packets.
    edges.priority = 200;
    edges.universe = 63999;
    edges.sequence = 255;
    edges.syncAddress = 7;
    edges.options = kOptionPreview | kOptionForceSync;
    SacnData low;
    low.priority = 0;
    low.universe = 1;
    low.slots = bridgetest::Levels(24);
    SacnData name63;
    // The name field has 64 bytes, so 63 is the longest name that still leaves room for its NUL.
    name63.name = std::string(63, 'n');
    SacnData utf8;
    // Characters of two, three and four bytes in one name, which must come out unchanged and
    // unmarked.
    utf8.name = "Pult \xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA1";
    SacnData priorities;
    priorities.startCode = kStartCodePriorities;
    const DataCase cases[] = {
        {"full frame", SacnData{}},          {"start code only", one}, {"edges of every range", edges},
        {"priority 0, 24 slots", low},       {"63-byte name", name63}, {"multi-byte name", utf8},
        {"per-slot priorities", priorities},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p;
        // The assertion ends the test at the first packet that is dropped, since the fields
        // compared below mean something only after a successful decode.
        ASSERT_EQ(Drop::None, DecodeExact(bridgetest::SacnDataPacket(c.fields), &p));
        ASSERT_EQ(Kind::Data, p.kind);
        const DataPacket& d = p.data;
        // The first and the last of the 16 CID bytes are compared, so a copy that stops early or
        // leaves out an end shows.
        EXPECT_EQ(c.fields.cid, d.cid.bytes[0]);
        EXPECT_EQ(c.fields.cid, d.cid.bytes[15]);
        EXPECT_EQ(c.fields.name, d.sourceName);
        EXPECT_FALSE(d.badName);
        EXPECT_EQ(c.fields.priority, d.priority);
        EXPECT_EQ(c.fields.syncAddress, d.syncAddress);
        EXPECT_EQ(c.fields.sequence, d.sequence);
        EXPECT_EQ(c.fields.options, d.options);
        EXPECT_EQ(c.fields.universe, d.universe);
        EXPECT_EQ(c.fields.startCode, d.startCode);
        // The start code is not a slot: a full frame carries 513 values but has a slotCount of
        // 512.
        EXPECT_EQ(c.fields.slots.size(), d.slotCount);
    }
}

// One change made to a valid packet, and the reason the decoder must give for it. Where a change
// touches several fields, it does so to keep them in agreement, leaving one thing wrong.
struct BadCase {
    const char* name;
    std::function<void(Bytes&)> damage;
    Drop expected;
};

// Moves every length field by `delta` bytes (the datagram keeps its size).
void ShiftLengths(Bytes& b, int delta, bool root, bool framing, bool dmp)
{
    // A length field is two bytes, high byte first, with the flags 0x7 in the top four bits.
    // Adding to the whole word keeps the flags as long as the lower twelve bits do not overflow or
    // borrow. In a full packet of 638 bytes the root length is 638 - 16 = 622, stored as 0x726E; a
    // delta of 1 makes it 0x726F.
    auto shift = [&](size_t at) {
        const int v = (b[at] << 8 | b[at + 1]) + delta;
        Put16(b, at, static_cast<uint16_t>(v));
    };
    if (root) shift(16);
    if (framing) shift(38);
    // Offset 115 is a length field in data packets only. Sync packets have no third layer and
    // discovery packets keep their third length at 112, so their tests pass false here.
    if (dmp) shift(115);
}

// The table also fixes which check speaks first. Cutting the packet to 40 bytes leaves its root
// length at 622, so the reason is RootLength and not TooShort; TooShort needs lengths that agree
// with the short datagram, as in the case without a start code.
TEST(SacnDecode, DamagedDataPacketsAreDroppedWithTheirReason)
{
    const BadCase cases[] = {
        {"empty", [](Bytes& b) { b.clear(); }, Drop::TooShort},
        {"root only", [](Bytes& b) { b.resize(40); }, Drop::RootLength},
        {"preamble size", [](Bytes& b) { b[1] = 0x11; }, Drop::Preamble},
        {"postamble size", [](Bytes& b) { b[3] = 1; }, Drop::Preamble},
        {"packet identifier", [](Bytes& b) { b[8] = 'X'; }, Drop::PacketIdentifier},
        {"identifier padding", [](Bytes& b) { b[15] = 1; }, Drop::PacketIdentifier},
        {"root flags", [](Bytes& b) { b[16] = static_cast<uint8_t>((b[16] & 0x0F) | 0x40); }, Drop::RootLength},
        {"root length short", [](Bytes& b) { ShiftLengths(b, -1, true, false, false); }, Drop::RootLength},
        {"root length long", [](Bytes& b) { ShiftLengths(b, 1, true, false, false); }, Drop::RootLength},
        {"trailing byte", [](Bytes& b) { b.push_back(0); }, Drop::RootLength},
        {"root vector", [](Bytes& b) { Put32(b, 18, 3); }, Drop::RootVector},
        {"framing length", [](Bytes& b) { ShiftLengths(b, -2, false, true, false); }, Drop::FramingLength},
        {"framing vector", [](Bytes& b) { Put32(b, 40, 1); }, Drop::FramingVector},
        {"priority 201", [](Bytes& b) { b[108] = 201; }, Drop::Priority},
        {"priority 255", [](Bytes& b) { b[108] = 255; }, Drop::Priority},
        {"universe 0", [](Bytes& b) { Put16(b, 113, 0); }, Drop::Universe},
        {"universe 64000", [](Bytes& b) { Put16(b, 113, 64000); }, Drop::Universe},
        {"universe discovery", [](Bytes& b) { Put16(b, 113, 64214); }, Drop::Universe},
        {"DMP length", [](Bytes& b) { ShiftLengths(b, 1, false, false, true); }, Drop::DmpLength},
        {"DMP flags", [](Bytes& b) { b[115] = static_cast<uint8_t>(b[115] & 0x0F); }, Drop::DmpLength},
        {"DMP vector", [](Bytes& b) { b[117] = 0x01; }, Drop::DmpVector},
        {"address type", [](Bytes& b) { b[118] = 0xA2; }, Drop::AddressType},
        {"first address", [](Bytes& b) { Put16(b, 119, 1); }, Drop::FirstAddress},
        {"increment 0", [](Bytes& b) { Put16(b, 121, 0); }, Drop::Increment},
        {"increment 2", [](Bytes& b) { Put16(b, 121, 2); }, Drop::Increment},
        {"count one short", [](Bytes& b) { Put16(b, 123, 512); }, Drop::ValueCount},
        {"count one over", [](Bytes& b) { Put16(b, 123, 514); }, Drop::ValueCount},
        {"count 0", [](Bytes& b) { Put16(b, 123, 0); }, Drop::ValueCount},
        {"514 values",
         [](Bytes& b) {
             // One value more than a universe holds, with the three lengths and the count raised
             // to match the 639 bytes, so that the size itself is the only thing left to object
             // to.
             b.push_back(0);
             ShiftLengths(b, 1, true, true, true);
             Put16(b, 123, 514);
         },
         Drop::TooLong},
        {"no start code",
         [](Bytes& b) {
             b.resize(125);
             // 638 - 125 = 513 bytes are gone, so each length drops by 513; the DMP length goes
             // from 523 to 10. With the count also set to 0 the layers agree with each other, and
             // the missing start code is what remains wrong.
             ShiftLengths(b, -513, true, true, true);
             Put16(b, 123, 0);
         },
         Drop::TooShort},
    };
    for (const BadCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh packet for each case, so that damage does not add up from one case to the next.
        Bytes b = bridgetest::SacnDataPacket(SacnData{});
        c.damage(b);
        Packet p;
        // The second decode is part of the failure message, which is evaluated only when the
        // comparison fails.
        EXPECT_EQ(c.expected, DecodeExact(b, &p)) << DropName(DecodeExact(b, &p));
    }
}

// A name field that is not NUL-terminated UTF-8 costs the packet nothing: its
// levels are taken and the name kept as well-formed text, each byte that
// begins no well-formed character made U+FFFD, a field without a NUL taken
// whole; the packet is marked so that it can be counted.
TEST(SacnDecode, NamesThatAreNotUtf8AreMendedAndThePacketTaken)
{
    struct Case {
        const char* what;
        std::string field;  // the name field's bytes; 64 of them: no NUL
        std::string name;   // as decoded
        bool bad;
    };
    const std::string r = "\xEF\xBF\xBD";  // U+FFFD
    // Replacement goes byte by byte, not character by character: three bytes that form nothing
    // give three U+FFFD. This helper writes such expected names.
    auto times = [](const std::string& text, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += text;
        return out;
    };
    // Filler that leaves one byte of the field free. Dropping one letter and adding a two-byte
    // character fills the 64 bytes exactly; adding just the first byte of one gives a character
    // cut by the field's end.
    const std::string a63(63, 'a');
    const std::string euros = times("\xE2\x82\xAC", 21);
    // Mending can make a name longer than its field: 64 bytes of 0xFF become 64 * 3 = 192 bytes,
    // so the decoded name needs room for those and a NUL. Some literals are split because a hex
    // escape swallows any hex digit that follows, as the a after 0xC1 would be. The case with
    // bytes after the NUL gives its length, 7, since the string would otherwise end at the NUL.
    const Case cases[] = {
        {"Latin-1 B\\xFChne",
         "B\xFC"
         "hne",
         "B" + r + "hne", true},
        {"Latin-1 then UTF-8", "\xE9t\xE9 caf\xC3\xA9", r + "t" + r + " caf\xC3\xA9", true},
        {"64 bytes, no NUL", std::string(64, 'a'), std::string(64, 'a'), true},
        {"64 bytes ending in a whole character", a63.substr(1) + "\xC3\xA9", a63.substr(1) + "\xC3\xA9", true},
        {"64 bytes ending in a cut character", a63 + "\xC3", a63 + r, true},
        {"64 bytes, none of them text", std::string(64, '\xFF'), times(r, 64), true},
        {"lone continuation byte", "a\x80z", "a" + r + "z", true},
        {"bytes that begin nothing",
         "\xC1"
         "a\xF5"
         "b\xFE",
         r + "a" + r + "b" + r, true},
        {"overlong two bytes", "\xC0\x80", times(r, 2), true},
        {"overlong three bytes", "\xE0\x80\xAF", times(r, 3), true},
        {"character cut by the NUL", "\xE2\x82", times(r, 2), true},
        {"character cut by ASCII", "\xF0\x9F\x92z", times(r, 3) + "z", true},
        {"surrogate", "\xED\xA0\x80", times(r, 3), true},
        {"above U+10FFFF", "\xF4\x90\x80\x80", times(r, 4), true},
        // Well-formed names stay as they are and are not marked.
        {"multi-byte characters", "Pult \xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA1",
         "Pult \xC3\xA9\xE2\x82\xAC\xF0\x9F\x92\xA1", false},
        {"63 bytes of three-byte characters", euros, euros, false},
        {"U+FFFD sent as such", r, r, false},
        {"bytes after the NUL", std::string("desk\0\xFF\xFE", 7), "desk", false},
        {"empty", "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SacnData fields;
        fields.name = c.field;
        Packet p;
        ASSERT_EQ(Drop::None, DecodeExact(bridgetest::SacnDataPacket(fields), &p));
        EXPECT_EQ(c.name, p.data.sourceName);
        EXPECT_EQ(c.bad, p.data.badName);
        // The levels arrive in full whatever the name looks like.
        EXPECT_EQ(512, p.data.slotCount);
        // The same field goes through a discovery packet as well, so that both kinds of packet
        // mend names alike.
        ASSERT_EQ(Drop::None, DecodeExact(bridgetest::SacnDiscoveryPacket(1, c.field, 0, 0, {1}), &p));
        EXPECT_EQ(c.name, p.discovery.sourceName);
    }
}

// Every prefix of a valid packet is dropped, never read past.
TEST(SacnDecode, EveryTruncationIsDropped)
{
    // One packet of each kind, because the kinds have different layers and so different places
    // where a read could run past the end.
    const Bytes packets[] = {
        bridgetest::SacnDataPacket(SacnData{}),
        bridgetest::SacnSyncPacket(3, 1, 9),
        bridgetest::SacnDiscoveryPacket(3, "desk", 0, 0, {1, 2, 3}),
    };
    for (const Bytes& full : packets) {
        // The full length is left out, since that packet is valid. The reason is not compared: it
        // changes with the layer in which the cut falls.
        for (size_t n = 0; n < full.size(); ++n) {
            Packet p;
            EXPECT_NE(Drop::None, DecodeExact(Bytes(full.begin(), full.begin() + static_cast<long>(n)), &p))
                << "first " << n << " of " << full.size() << " bytes";
        }
    }
}

TEST(SacnDecode, SyncPackets)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        Drop expected;
    };
    // A sync packet is 49 bytes, the last two reserved and ignored. Giving it the root vector of
    // data packets makes the decoder treat it as one, and 49 bytes are then too few, hence
    // TooShort.
    const Case cases[] = {
        {"valid", [](Bytes&) {}, Drop::None},
        {"reserved bytes set", [](Bytes& b) { b[47] = 1, b[48] = 2; }, Drop::None},
        {"one byte more",
         [](Bytes& b) {
             b.push_back(0);
             // Both lengths follow the extra byte; otherwise the reason would be RootLength, as
             // for the trailing byte of a data packet.
             ShiftLengths(b, 1, true, true, false);
         },
         Drop::TooLong},
        {"framing length", [](Bytes& b) { ShiftLengths(b, -1, false, true, false); }, Drop::FramingLength},
        {"unknown extended vector", [](Bytes& b) { Put32(b, 40, 3); }, Drop::FramingVector},
        {"data vector", [](Bytes& b) { Put32(b, 18, 4); }, Drop::TooShort},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes b = bridgetest::SacnSyncPacket(0x22, 77, 4321);
        c.damage(b);
        Packet p;
        ASSERT_EQ(c.expected, DecodeExact(b, &p));
        if (c.expected != Drop::None) continue;
        EXPECT_EQ(Kind::Sync, p.kind);
        EXPECT_EQ(77, p.sync.sequence);
        EXPECT_EQ(4321, p.sync.syncAddress);
        EXPECT_EQ(0x22, p.sync.cid.bytes[7]);
    }
}

TEST(SacnDecode, DiscoveryPackets)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Drop expected;
    };
    // The largest list one packet can carry, universes 1 to 512 in rising order.
    std::vector<uint16_t> full(512);
    for (size_t i = 0; i < full.size(); ++i) full[i] = static_cast<uint16_t>(i + 1);
    Bytes odd = bridgetest::SacnDiscoveryPacket(1, "n", 0, 0, {5});
    odd.push_back(0);
    ShiftLengths(odd, 1, true, true, false);
    // The layer length at 112 is set to the real size, 123 - 112 = 11, so that the lengths agree
    // and what remains wrong is a list of three bytes, one and a half universes.
    Put16(odd, 112, static_cast<uint16_t>(0x7000 | (odd.size() - 112)));
    Bytes badVector = bridgetest::SacnDiscoveryPacket(1, "n", 0, 0, {5});
    Put32(badVector, 114, 2);
    Bytes badLength = bridgetest::SacnDiscoveryPacket(1, "n", 0, 0, {5});
    // With one universe the layer is 122 - 112 = 10 bytes long; 9 contradicts the datagram.
    Put16(badLength, 112, 0x7000 | 9);
    Bytes tooMany = bridgetest::SacnDiscoveryPacket(1, "n", 0, 0, full);
    // Two more bytes are a 513th universe. The lengths are raised with it, the layer's to 1146 -
    // 112 = 1034, so that the packet is dropped for its size and not for a mismatch.
    tooMany.insert(tooMany.end(), {0, 1});
    ShiftLengths(tooMany, 2, true, true, false);
    Put16(tooMany, 112, static_cast<uint16_t>(0x7000 | (tooMany.size() - 112)));
    const Case cases[] = {
        {"three universes", bridgetest::SacnDiscoveryPacket(1, "desk", 1, 2, {1, 7, 63999}), Drop::None},
        {"empty list", bridgetest::SacnDiscoveryPacket(1, "desk", 0, 0, {}), Drop::None},
        {"512 universes", bridgetest::SacnDiscoveryPacket(1, "desk", 0, 0, full), Drop::None},
        {"513 universes", tooMany, Drop::TooLong},
        {"page past the last", bridgetest::SacnDiscoveryPacket(1, "desk", 3, 2, {1}), Drop::DiscoveryPage},
        {"half a universe", odd, Drop::DiscoveryLength},
        {"layer length", badLength, Drop::DiscoveryLength},
        {"layer vector", badVector, Drop::DiscoveryVector},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p;
        ASSERT_EQ(c.expected, DecodeExact(c.bytes, &p)) << DropName(DecodeExact(c.bytes, &p));
        if (c.expected != Drop::None) continue;
        ASSERT_EQ(Kind::Discovery, p.kind);
        // The cases expected to decode are all named "desk"; a new valid case has to use that name
        // too.
        EXPECT_STREQ("desk", p.discovery.sourceName);
        // The list starts at byte 120 with two bytes to a universe: 126 bytes hold (126 - 120) / 2
        // = 3.
        EXPECT_EQ((c.bytes.size() - 120) / 2, p.discovery.count);
    }
}

// The encoder's bytes are compared with those of the test's own packet builder, so a mistake
// shared by the encoder and the decoder would still show.
TEST(SacnEncode, DataPacketsMatchTheLayoutAndDecode)
{
    struct Case {
        const char* name;
        SacnData fields;
    };
    SacnData terminated;
    terminated.options = kOptionTerminated;
    terminated.sequence = 9;
    SacnData small;
    small.slots = bridgetest::Levels(3);
    small.priority = 200;
    small.universe = 63999;
    small.syncAddress = 12;
    SacnData none;
    none.slots.clear();
    none.startCode = 0xDD;
    const Case cases[] = {{"full", SacnData{}}, {"terminated", terminated}, {"3 slots", small}, {"none", none}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceInfo source;
        std::memset(source.cid.bytes, c.fields.cid, sizeof source.cid.bytes);
        source.name = c.fields.name.c_str();
        source.priority = c.fields.priority;
        DataHeader header;
        header.universe = c.fields.universe;
        header.sequence = c.fields.sequence;
        header.options = c.fields.options;
        header.syncAddress = c.fields.syncAddress;
        header.startCode = c.fields.startCode;
        uint8_t out[700];
        const size_t n = EncodeData(source, header, c.fields.slots.data(), c.fields.slots.size(), out, sizeof out);
        EXPECT_EQ(bridgetest::SacnDataPacket(c.fields), Bytes(out, out + n));
        // The terminated form is the same packet with the option set.
        header.options = 0;
        const size_t t =
            EncodeTerminated(source, header, c.fields.slots.data(), c.fields.slots.size(), out, sizeof out);
        Packet p;
        ASSERT_EQ(Drop::None, Decode(out, t, &p));
        EXPECT_TRUE(p.data.Terminated());
    }
}

// A refusal is a returned length of 0. Each limit is passed by the smallest step: 513 slots,
// priority 201, a buffer one byte short.
TEST(SacnEncode, RefusesWhatItCannotSend)
{
    SourceInfo source;
    DataHeader header;
    uint8_t slots[513] = {};
    uint8_t out[700];
    EXPECT_EQ(0u, EncodeData(source, header, slots, 513, out, sizeof out));
    // A full packet needs 126 + 512 = 638 bytes, one more than is offered.
    EXPECT_EQ(0u, EncodeData(source, header, slots, 512, out, 637));
    header.universe = 0;
    EXPECT_EQ(0u, EncodeData(source, header, slots, 1, out, sizeof out));
    // Made valid again, so that the next refusal is owed to the priority alone.
    header.universe = 1;
    source.priority = 201;
    EXPECT_EQ(0u, EncodeData(source, header, slots, 1, out, sizeof out));
    uint16_t list[513] = {};
    // Even 513 universes would fit, at 120 + 2 * 513 = 1146 bytes, so the count is what gets
    // refused and not the space.
    uint8_t big[1200];
    EXPECT_EQ(0u, EncodeDiscovery(SourceInfo{}, 0, 0, list, 513, big, sizeof big));
    EXPECT_EQ(0u, EncodeDiscovery(SourceInfo{}, 2, 1, list, 1, big, sizeof big));
    // One byte less than the 49 of a sync packet.
    EXPECT_EQ(0u, EncodeSync(SourceInfo{}, 0, 1, out, 48));
}

// At most 63 bytes of a name are sent. One letter followed by three-byte characters is cut at 1 +
// 20 * 3 = 61, since the next character would end at 64. Unlike the decoder, which mends a bad
// name, the encoder sends an empty one.
TEST(SacnEncode, NamesAreCutBetweenCharactersAndIllFormedNamesSentEmpty)
{
    struct Case {
        const char* name;
        std::string given;
        std::string sent;
    };
    const std::string euro = "\xE2\x82\xAC";
    std::string longEuros;
    for (int i = 0; i < 30; ++i) longEuros += euro;
    const Case cases[] = {
        {"short", "desk", "desk"},
        {"exactly 63", std::string(63, 'x'), std::string(63, 'x')},
        {"64 cut to 63", std::string(64, 'y'), std::string(63, 'y')},
        {"three-byte characters", longEuros, longEuros.substr(0, 63)},
        {"one byte then euros", "a" + longEuros, ("a" + longEuros).substr(0, 61)},
        {"ill-formed", "ab\xFF", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SourceInfo source;
        source.name = c.given.c_str();
        uint8_t out[700];
        // A discovery packet with no universes carries the name with the least else around it; the
        // list pointer may be null when the count is 0.
        const size_t n = EncodeDiscovery(source, 0, 0, nullptr, 0, out, sizeof out);
        Packet p;
        ASSERT_EQ(Drop::None, Decode(out, n, &p));
        EXPECT_EQ(c.sent, p.discovery.sourceName);
    }
}

TEST(SacnEncode, DiscoveryAndSyncRoundTrip)
{
    SourceInfo source;
    std::memset(source.cid.bytes, 0x5A, sizeof source.cid.bytes);
    source.name = "bridge";
    const uint16_t universes[] = {1, 2, 300, 63999};
    uint8_t out[1200];
    const size_t n = EncodeDiscovery(source, 1, 3, universes, 4, out, sizeof out);
    EXPECT_EQ(bridgetest::SacnDiscoveryPacket(0x5A, "bridge", 1, 3, {1, 2, 300, 63999}), Bytes(out, out + n));
    Packet p;
    ASSERT_EQ(Drop::None, Decode(out, n, &p));
    for (size_t i = 0; i < 4; ++i) EXPECT_EQ(universes[i], p.discovery.Universe(i));
    // An index past the count reads as 0, which is no valid universe.
    EXPECT_EQ(0, p.discovery.Universe(4));

    const size_t s = EncodeSync(source, 200, 4000, out, sizeof out);
    EXPECT_EQ(bridgetest::SacnSyncPacket(0x5A, 200, 4000), Bytes(out, out + s));
}

// The upper 16 bits are fixed at 0xEFFF and the lower 16 are the universe number: 63999 is 0xF9FF.
// The case of 256 would show swapped bytes, as it would then equal that of universe 1.
TEST(SacnMulticast, AddressOfAUniverse)
{
    EXPECT_EQ(0xEFFF0001u, MulticastAddress(1));
    EXPECT_EQ(0xEFFF0100u, MulticastAddress(256));
    EXPECT_EQ(0xEFFFF9FFu, MulticastAddress(63999));
    EXPECT_EQ(0xEFFFFAD6u, MulticastAddress(kDiscoveryUniverse));
}

TEST(SacnDecode, EveryDropHasAName)
{
    // Count stands behind the last reason, so a reason added before it without a name in DropName
    // fails here.
    for (int d = 0; d < static_cast<int>(Drop::Count); ++d) {
        EXPECT_STRNE("unknown", DropName(static_cast<Drop>(d))) << d;
    }
}

}  // namespace
