// Art-Net datagrams to packets and back: valid packets, packets damaged in one
// field, and the node's replies laid out as the protocol states.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "artnet/artnet_packet.h"
#include "packet_builder.h"

using namespace bridge::artnet;
using bridgetest::Bytes;

namespace {

// Checks Decode and the Art-Net encoders against datagrams built separately by bridgetest. The
// decode tests send every buffer through DecodeExact, which hands Decode a heap copy and compares
// the slot data itself, so the tests look only at the drop reason and the scalar fields. The
// encode tests run the other way: EncodeDmx output must equal a hand-built packet, and
// EncodePollReply output is read offset by offset. Both encoders report a refusal by returning 0.
Drop DecodeExact(const Bytes& bytes, Packet* out)
{
    // The block is exactly as long as the datagram, so a memory checker can catch a read past its
    // end, which spare capacity in the vector could hide. An empty datagram still gets a one-byte
    // block, but length 0 is what Decode is told.
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    const Drop drop = Decode(block.get(), bytes.size(), out);
    if (drop == Drop::None && out->kind == Kind::Dmx) {
        // The comparison has to happen here because the block is freed on return. Callers should
        // not read dmx.data afterwards, as it may point into that block. Slot data starts at
        // offset 18, after the length field.
        EXPECT_EQ(0, std::memcmp(out->dmx.data, bytes.data() + 18, out->dmx.length));
    }
    return drop;
}

// Each case takes a fresh valid packet of 512 slots, changes it in place and names the expected
// drop reason. The accepted cases pin the limits: 2 and 512 slots, a version above 14, and bytes
// left over after the stated length.
TEST(ArtnetDecode, DmxPackets)
{
    struct Case {
        const char* name;
        std::function<void(Bytes&)> change;
        Drop expected;
        uint16_t length;
    };
    // The length field at 16 and 17 is high byte first, so 2 and 2 mean 514. That case also grows
    // the datagram to 18 + 514 bytes, so that the length itself is the fault and not missing data.
    // The last case does the opposite: the field still says 512 while only 510 slots follow.
    const Case cases[] = {
        {"512 slots", [](Bytes&) {}, Drop::None, 512},
        {"2 slots", [](Bytes& b) { b.resize(20), b[17] = 2, b[16] = 0; }, Drop::None, 2},
        {"longer datagram than the length", [](Bytes& b) { b[16] = 0, b[17] = 100; }, Drop::None, 100},
        {"newer protocol version", [](Bytes& b) { b[11] = 15; }, Drop::None, 512},
        {"highest Port-Address", [](Bytes& b) { b[15] = 0x7F, b[14] = 0xFF; }, Drop::None, 512},
        {"empty", [](Bytes& b) { b.clear(); }, Drop::TooShort, 0},
        {"header only", [](Bytes& b) { b.resize(12); }, Drop::TooShort, 0},
        {"no length", [](Bytes& b) { b.resize(17); }, Drop::TooShort, 0},
        {"ID", [](Bytes& b) { b[0] = 'a'; }, Drop::Id, 0},
        {"ID terminator", [](Bytes& b) { b[7] = ' '; }, Drop::Id, 0},
        {"OpCode byte order", [](Bytes& b) { b[8] = 0x50, b[9] = 0x00; }, Drop::OpCode, 0},
        {"ArtPollReply", [](Bytes& b) { b[8] = 0x00, b[9] = 0x21; }, Drop::OpCode, 0},
        {"protocol version 13", [](Bytes& b) { b[11] = 13; }, Drop::ProtVer, 0},
        {"Net top bit", [](Bytes& b) { b[15] = 0x80; }, Drop::PortAddress, 0},
        {"odd length", [](Bytes& b) { b[16] = 0, b[17] = 3; }, Drop::Length, 0},
        {"length 0", [](Bytes& b) { b[16] = 0, b[17] = 0; }, Drop::Length, 0},
        {"length 514", [](Bytes& b) { b.resize(18 + 514), b[16] = 2, b[17] = 2; }, Drop::Length, 0},
        {"length past the datagram", [](Bytes& b) { b.resize(18 + 510); }, Drop::DataTruncated, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The mask leaves 0x1234 as it is. Its two bytes differ, so swapping them while decoding
        // would show up in the portAddress check.
        Bytes b = bridgetest::ArtDmxPacket(0x1234 & 0x7FFF, bridgetest::Levels(512), 7, 2);
        c.change(b);
        Packet p;
        // The second DecodeExact runs only when the assertion fails, to put the name of the actual
        // reason in the message.
        ASSERT_EQ(c.expected, DecodeExact(b, &p)) << DropName(DecodeExact(b, &p));
        if (c.expected != Drop::None) continue;
        EXPECT_EQ(Kind::Dmx, p.kind);
        EXPECT_EQ(c.length, p.dmx.length);
        EXPECT_EQ(7, p.dmx.sequence);
        EXPECT_EQ(2, p.dmx.physical);
        // Unlike the length, the Port-Address is low byte first: 0xFF at 14 and 0x7F at 15 give
        // 0x7FFF.
        EXPECT_EQ((b[15] << 8) | b[14], p.dmx.portAddress);
    }
}

// The full packet is 18 + 64 = 82 bytes, so n runs from 0 to 81. From 18 bytes on the header is
// complete, and only the length field, still 64, shows that slots are missing.
TEST(ArtnetDecode, EveryTruncationIsDropped)
{
    const Bytes full = bridgetest::ArtDmxPacket(1, bridgetest::Levels(64));
    for (size_t n = 0; n < full.size(); ++n) {
        Packet p;
        EXPECT_NE(Drop::None, DecodeExact(Bytes(full.begin(), full.begin() + static_cast<long>(n)), &p)) << n;
    }
}

TEST(ArtnetDecode, PollAndSync)
{
    struct Case {
        const char* name;
        Bytes bytes;
        Drop expected;
        Kind kind;
        bool targeted;
    };
    // Both packets are built with 14 bytes. The poll loses one byte and the sync two, and either
    // must be dropped as too short. The third keeps its size and only states version 6.
    Bytes shortPoll = bridgetest::ArtPollPacket();
    shortPoll.resize(13);
    Bytes shortSync = bridgetest::ArtSyncPacket();
    shortSync.resize(12);
    Bytes oldSync = bridgetest::ArtSyncPacket();
    oldSync[11] = 6;
    // A poll counts as targeted only if flag 0x20 is set and the range bytes are there. With the
    // flag alone the 14-byte poll is still accepted, as untargeted and with both bounds 0.
    const Case cases[] = {
        {"poll", bridgetest::ArtPollPacket(0x02), Drop::None, Kind::Poll, false},
        {"targeted poll", bridgetest::ArtPollPacket(0x20, true, 20, 10), Drop::None, Kind::Poll, true},
        {"targeted flag without range", bridgetest::ArtPollPacket(0x20), Drop::None, Kind::Poll, false},
        {"poll too short", shortPoll, Drop::TooShort, Kind::Poll, false},
        {"sync", bridgetest::ArtSyncPacket(), Drop::None, Kind::Sync, false},
        {"sync too short", shortSync, Drop::TooShort, Kind::Sync, false},
        {"sync of an old version", oldSync, Drop::ProtVer, Kind::Sync, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Packet p;
        ASSERT_EQ(c.expected, DecodeExact(c.bytes, &p));
        if (c.expected != Drop::None) continue;
        EXPECT_EQ(c.kind, p.kind);
        if (c.kind == Kind::Poll) {
            EXPECT_EQ(c.targeted, p.poll.targeted);
            EXPECT_EQ(c.targeted ? 20 : 0, p.poll.targetTop);
            EXPECT_EQ(c.targeted ? 10 : 0, p.poll.targetBottom);
        }
    }
}

TEST(ArtnetEncode, DmxPacketsMatchTheLayout)
{
    struct Case {
        const char* name;
        uint16_t portAddress;
        size_t length;
        size_t sent;  // padded to even, at least 2
    };
    // Odd lengths are rounded up, 7 to 8 and 1 to 2, and an empty frame still goes out with 2
    // slots.
    const Case cases[] = {{"512", 0x7FFF, 512, 512}, {"odd", 0x0001, 7, 8}, {"one", 0x0100, 1, 2}, {"none", 3, 0, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes data = bridgetest::Levels(c.length);
        uint8_t out[600];
        // The filler differs from 0, so a padding byte that the encoder counts but does not write
        // is noticed.
        std::memset(out, 0xEE, sizeof out);
        const size_t n = EncodeDmx(c.portAddress, 9, 1, data.data(), data.size(), out, sizeof out);
        Bytes padded = data;
        padded.resize(c.sent, 0);
        EXPECT_EQ(bridgetest::ArtDmxPacket(c.portAddress, padded, 9, 1), Bytes(out, out + n));
    }
    uint8_t out[600];
    const uint8_t data[513] = {};
    // Three refusals, each just past a limit: a Port-Address needing a 16th bit, 513 slots, and a
    // buffer of 529 bytes where 18 + 512 = 530 are needed.
    EXPECT_EQ(0u, EncodeDmx(0x8000, 0, 0, data, 2, out, sizeof out));
    EXPECT_EQ(0u, EncodeDmx(1, 0, 0, data, 513, out, sizeof out));
    EXPECT_EQ(0u, EncodeDmx(1, 0, 0, data, 512, out, 529));
}

TEST(ArtnetEncode, PollReplyOfOnePort)
{
    PollReplyInfo info;
    const uint8_t ip[4] = {127, 0, 0, 1};
    const uint8_t mac[6] = {2, 0, 0, 0, 0, 9};
    std::memcpy(info.ip, ip, 4);
    std::memcpy(info.mac, mac, 6);
    info.bindIndex = 3;
    // Net, Sub-Net and universe get different values, giving 0x1234, so a part written to the
    // wrong offset is seen.
    info.portAddress = PortAddress(0x12, 0x3, 0x4);
    info.shortName = "VexaBridge with a long short name";
    info.longName = "VexaLib network bridge";
    info.input = true;
    info.outputActive = true;
    info.merging = true;
    info.mergeLtp = true;
    uint8_t out[239];
    ASSERT_EQ(239u, EncodePollReply(info, out, sizeof out));
    // Eight bytes are compared, so the terminating zero of the ID is included.
    EXPECT_EQ(0, std::memcmp(out, "Art-Net", 8));
    EXPECT_EQ(0x00, out[8]);
    EXPECT_EQ(0x21, out[9]);
    EXPECT_EQ(0, std::memcmp(out + 10, ip, 4));
    EXPECT_EQ(0x36, out[14]);  // 6454, low byte first
    EXPECT_EQ(0x19, out[15]);
    EXPECT_EQ(0x12, out[18]);  // Net
    EXPECT_EQ(0x03, out[19]);  // Sub-Net
    // The short name field has 18 bytes from offset 26. The name is cut to 17 characters to leave
    // room for the zero at 26 + 17.
    EXPECT_EQ(std::string("VexaBridge with a"), reinterpret_cast<const char*>(out + 26));
    EXPECT_EQ(0, out[26 + 17]);
    EXPECT_EQ(std::string("VexaLib network bridge"), reinterpret_cast<const char*>(out + 44));
    EXPECT_EQ(0, out[172]);
    EXPECT_EQ(1, out[173]);     // one port
    EXPECT_EQ(0xC0, out[174]);  // output and input, DMX512
    EXPECT_EQ(0x00, out[178]);  // input enabled
    // 0x80, 0x08 and 0x02 together make 0x8A, one bit for each of the three flags set above.
    EXPECT_EQ(0x8A, out[182]);  // data out, merging, LTP
    EXPECT_EQ(0x04, out[186]);  // universe of the input
    EXPECT_EQ(0x04, out[190]);  // universe of the output
    EXPECT_EQ(0, std::memcmp(out + 201, mac, 6));
    EXPECT_EQ(0, std::memcmp(out + 207, ip, 4));
    EXPECT_EQ(3, out[211]);
    // Only this bit is tested; the other bits of the byte may change without failing the test.
    EXPECT_EQ(0x08, out[212] & 0x08);  // 15-bit Port-Address
    EXPECT_EQ(0u, EncodePollReply(info, out, 238));
}

TEST(ArtnetPortAddress, Parts)
{
    // The parts are packed as 7, 4 and 4 bits: 0x7F00 + 0xF0 + 0xE = 0x7FFE. Sub-Net and universe
    // differ by one, so exchanging them fails.
    const uint16_t pa = PortAddress(0x7F, 0xF, 0xE);
    EXPECT_EQ(0x7FFE, pa);
    EXPECT_EQ(0x7F, NetOf(pa));
    EXPECT_EQ(0xF, SubNetOf(pa));
    EXPECT_EQ(0xE, UniverseOf(pa));
}

}  // namespace
