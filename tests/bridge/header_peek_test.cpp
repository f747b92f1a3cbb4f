// A datagram's universe read from its fixed header: tables of valid data
// packets, of every truncation of one, of packets damaged in one field and of
// the other kinds of packet, each naming what the peek says. For every
// vector the peek must agree with the full decode on the universe of what
// the decode takes.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>

#include "artnet/artnet_packet.h"
#include "packet_builder.h"
#include "sacn/sacn_packet.h"

using bridgetest::Bytes;
using bridgetest::Put32;
using bridgetest::SacnData;

namespace {

// From a heap block of exactly the datagram's size, so that a sanitizer build
// sees any read past it.
std::unique_ptr<uint8_t[]> Exact(const Bytes& bytes)
{
    std::unique_ptr<uint8_t[]> block(new uint8_t[bytes.empty() ? 1 : bytes.size()]);
    if (!bytes.empty()) std::memcpy(block.get(), bytes.data(), bytes.size());
    return block;
}

// The peek's answer (0 for false, else the universe); the full decode must
// agree on what it takes as a data packet.
int PeekSacn(const Bytes& bytes)
{
    const auto block = Exact(bytes);
    uint16_t universe = 0;
    const bool peeked = bridge::sacn::PeekUniverse(block.get(), bytes.size(), &universe);
    bridge::sacn::Packet packet;
    const bridge::sacn::Drop drop = bridge::sacn::Decode(block.get(), bytes.size(), &packet);
    if (drop == bridge::sacn::Drop::None && packet.kind == bridge::sacn::Kind::Data) {
        EXPECT_TRUE(peeked);
        EXPECT_EQ(packet.data.universe, universe);
    } else if (drop == bridge::sacn::Drop::None) {
        EXPECT_FALSE(peeked);
    }
    return peeked ? universe : 0;
}

int PeekArtnet(const Bytes& bytes)
{
    const auto block = Exact(bytes);
    uint16_t portAddress = 0;
    const bool peeked = bridge::artnet::PeekPortAddress(block.get(), bytes.size(), &portAddress);
    bridge::artnet::Packet packet;
    const bridge::artnet::Drop drop = bridge::artnet::Decode(block.get(), bytes.size(), &packet);
    if (drop == bridge::artnet::Drop::None && packet.kind == bridge::artnet::Kind::Dmx) {
        EXPECT_TRUE(peeked);
        EXPECT_EQ(packet.dmx.portAddress, portAddress);
    } else if (drop == bridge::artnet::Drop::None) {
        EXPECT_FALSE(peeked);
    }
    return peeked ? portAddress + 1 : 0;  // + 1: Port-Address 0 is a valid answer
}

TEST(SacnPeek, Packets)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        int expected;  // 0: not peeked, else the universe
    };
    auto with = [](std::function<void(SacnData&)> change, std::function<void(Bytes&)> damage = nullptr) {
        return [change, damage]() {
            SacnData d;
            change(d);
            Bytes b = bridgetest::SacnDataPacket(d);
            if (damage) damage(b);
            return b;
        };
    };
    const Case cases[] = {
        {"universe 1", with([](SacnData&) {}), 1},
        {"universe 7", with([](SacnData& d) { d.universe = 7; }), 7},
        {"universe 63999", with([](SacnData& d) { d.universe = 63999; }), 63999},
        {"no slots (start code only)", with([](SacnData& d) { d.slots.clear(), d.universe = 9; }), 9},
        {"per-slot priorities", with([](SacnData& d) { d.startCode = 0xDD, d.universe = 12; }), 12},
        {"terminated", with([](SacnData& d) { d.options = 0x40, d.universe = 3; }), 3},
        // Damage beyond the universe is the decoder's to find.
        {"priority 201 (decode drops)", with([](SacnData& d) { d.priority = 201, d.universe = 5; }), 5},
        {"DMP vector (decode drops)", with([](SacnData& d) { d.universe = 5; }, [](Bytes& b) { b[117] = 3; }), 5},
        {"root length (decode drops)", with([](SacnData& d) { d.universe = 5; }, [](Bytes& b) { b[17] ^= 1; }), 5},
        {"universe 0", with([](SacnData& d) { d.universe = 0; }), 0},
        {"universe 64000", with([](SacnData& d) { d.universe = 64000; }), 0},
        {"discovery universe", with([](SacnData& d) { d.universe = 64214; }), 0},
        {"preamble", with([](SacnData&) {}, [](Bytes& b) { b[1] = 0x11; }), 0},
        {"postamble", with([](SacnData&) {}, [](Bytes& b) { b[3] = 1; }), 0},
        {"identifier", with([](SacnData&) {}, [](Bytes& b) { b[4] = 'a'; }), 0},
        {"identifier padding", with([](SacnData&) {}, [](Bytes& b) { b[15] = 1; }), 0},
        {"root vector extended", with([](SacnData&) {}, [](Bytes& b) { Put32(b, 18, 8); }), 0},
        {"root vector other", with([](SacnData&) {}, [](Bytes& b) { Put32(b, 18, 0x104); }), 0},
        {"framing vector", with([](SacnData&) {}, [](Bytes& b) { Put32(b, 40, 1); }), 0},
        {"framing vector high byte", with([](SacnData&) {}, [](Bytes& b) { b[40] = 1; }), 0},
        {"one byte too long", with([](SacnData&) {}, [](Bytes& b) { b.push_back(0); }), 0},
        {"sync packet", [] { return bridgetest::SacnSyncPacket(1, 2, 7); }, 0},
        {"sync packet of a data packet's size",
         [] {
             Bytes b = bridgetest::SacnSyncPacket(1, 2, 7);
             b.resize(200);
             return b;
         },
         0},
        {"discovery packet",
         [] {
             return bridgetest::SacnDiscoveryPacket(1, "desk", 0, 0, {1, 2, 3});
         },
         0},
        {"empty", [] { return Bytes(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, PeekSacn(c.make()));
    }
}

// Cut at every length: below the smallest data packet (126 bytes) nothing is
// peeked; from there the header is whole and the universe read.
TEST(SacnPeek, TruncatedAtEveryLength)
{
    SacnData d;
    d.universe = 300;
    const Bytes whole = bridgetest::SacnDataPacket(d);
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(n < bridge::sacn::layout::kDataMin ? 0 : 300, PeekSacn(cut));
    }
}

TEST(ArtnetPeek, Packets)
{
    struct Case {
        const char* name;
        std::function<Bytes()> make;
        int expected;  // 0: not peeked, else the Port-Address + 1
    };
    auto dmx = [](uint16_t portAddress, std::function<void(Bytes&)> damage = nullptr) {
        return [portAddress, damage]() {
            Bytes b = bridgetest::ArtDmxPacket(portAddress, bridgetest::Levels(512), 7, 2);
            if (damage) damage(b);
            return b;
        };
    };
    const Case cases[] = {
        {"Port-Address 0", dmx(0), 1},
        {"Port-Address 0:0:1", dmx(1), 2},
        {"Port-Address 0x1234", dmx(0x1234), 0x1235},
        {"highest Port-Address", dmx(0x7FFF), 0x8000},
        {"newer protocol version", dmx(0x21, [](Bytes& b) { b[11] = 15; }), 0x22},
        {"protocol version high byte", dmx(0x21, [](Bytes& b) { b[10] = 1, b[11] = 0; }), 0x22},
        // Damage beyond the header is the decoder's to find.
        {"odd length (decode drops)", dmx(0x21, [](Bytes& b) { b[17] = 3, b[16] = 0; }), 0x22},
        {"length past the datagram (decode drops)", dmx(0x21, [](Bytes& b) { b.resize(100); }), 0x22},
        {"header only (decode drops)", dmx(0x21, [](Bytes& b) { b.resize(18); }), 0x22},
        {"Net top bit", dmx(0x21, [](Bytes& b) { b[15] = 0x80; }), 0},
        {"protocol version 13", dmx(0x21, [](Bytes& b) { b[11] = 13; }), 0},
        {"ID", dmx(0x21, [](Bytes& b) { b[0] = 'a'; }), 0},
        {"ID terminator", dmx(0x21, [](Bytes& b) { b[7] = ' '; }), 0},
        {"OpCode byte order", dmx(0x21, [](Bytes& b) { b[8] = 0x50, b[9] = 0x00; }), 0},
        {"ArtPollReply", dmx(0x21, [](Bytes& b) { b[8] = 0x00, b[9] = 0x21; }), 0},
        {"ArtNzs", dmx(0x21, [](Bytes& b) { b[8] = 0x00, b[9] = 0x51; }), 0},
        {"ArtPoll", [] { return bridgetest::ArtPollPacket(0, true, 0x7FFF, 0); }, 0},
        {"ArtPoll of an ArtDmx's size",
         [] {
             Bytes b = bridgetest::ArtPollPacket();
             b.resize(530);
             return b;
         },
         0},
        {"ArtSync", [] { return bridgetest::ArtSyncPacket(); }, 0},
        {"empty", [] { return Bytes(); }, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.expected, PeekArtnet(c.make()));
    }
}

// Cut at every length: below the ArtDmx header (18 bytes, up to Length)
// nothing is peeked; from there the Port-Address is read.
TEST(ArtnetPeek, TruncatedAtEveryLength)
{
    const Bytes whole = bridgetest::ArtDmxPacket(0x0305, bridgetest::Levels(512));
    for (size_t n = 0; n <= whole.size(); ++n) {
        SCOPED_TRACE(n);
        const Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
        EXPECT_EQ(n < bridge::artnet::layout::kData ? 0 : 0x0306, PeekArtnet(cut));
    }
}

}  // namespace
