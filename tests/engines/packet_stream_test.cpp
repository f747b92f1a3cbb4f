// Output packet stream: the layout of every frame length, the streams of the
// interesting lengths byte for byte, and lengths the engine never hands over.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/frames.h"
#include "engines/packet_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::MakeFrame;

constexpr uint8_t kUnwritten = 0xA5;

// Frames of n bytes whose bytes differ from their neighbours, so a byte out
// of place shows (P below names them). The start code is chosen by the caller.
constexpr uint8_t kSeed = 3;

// Encodes into a buffer one packet longer than the encoder may use, prefilled,
// so writes past the stream's end or past kMaxStream are seen.
Bytes Encode(const Bytes& frame, uint32_t n, size_t* written)
{
    Bytes out(kMaxStream + kPacketSize, kUnwritten);
    *written = EncodePacketStream(frame.data(), n, out.data());
    return out;
}

std::string Hex(const Bytes& bytes, size_t from, size_t count)
{
    static const char kDigits[] = "0123456789ABCDEF";
    std::string text;
    for (size_t i = from; i < from + count && i < bytes.size(); ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 15];
        text += ' ';
    }
    return text;
}

// Every length the engine sends: the stream is read back position by position
// with the packet arithmetic (packet p, group g, data byte i) rather than by
// walking it the way the encoder writes it.
TEST(PacketStreamTest, EveryFrameLengthHasTheLayout)
{
    for (uint32_t n = 1; n <= kDmxFrameSize; ++n) {
        SCOPED_TRACE("frame length " + std::to_string(n));
        // Start code 0x00 for some lengths, other values for the rest: the
        // flag byte must not depend on it.
        const Bytes frame = MakeFrame(n, kSeed, static_cast<uint8_t>(n % 3 == 0 ? 0x00 : n));
        size_t written = 0;
        const Bytes out = Encode(frame, n, &written);

        const size_t expectedLength = n + (n + 7) / 8 + (n + 55) / 56;
        ASSERT_EQ(written, expectedLength);
        ASSERT_EQ(PacketStreamLength(n), expectedLength);

        uint32_t nextFrameByte = 0;
        for (size_t pos = 0; pos < written; ++pos) {
            const size_t inPacket = pos % 64;
            if (inPacket == 0) {
                ASSERT_EQ(out[pos], 0x00) << "header at " << pos;
                continue;
            }
            const size_t group = (inPacket - 1) / 9;
            const size_t inGroup = (inPacket - 1) % 9;
            if (inGroup == 0) {
                ASSERT_EQ(out[pos], pos == 1 ? 0x01 : 0x00) << "flag byte at " << pos;
                continue;
            }
            const size_t frameByte = (pos / 64) * 56 + group * 8 + (inGroup - 1);
            ASSERT_EQ(frameByte, nextFrameByte) << "data byte at " << pos;
            ASSERT_EQ(out[pos], frame[frameByte]) << "data byte at " << pos;
            ++nextFrameByte;
        }
        EXPECT_EQ(nextFrameByte, n) << "the stream ends right after the last frame byte";
        for (size_t pos = written; pos < out.size(); ++pos) {
            ASSERT_EQ(out[pos], kUnwritten) << "written past the stream at " << pos;
        }
    }
}

struct StreamCase {
    const char* name;
    Bytes frame;
    size_t length;  // expected stream length
    size_t at;      // where `bytes` is expected in the stream
    Bytes bytes;
};

// Frames made with MakeFrame's pattern, so the expected bytes can be named.
uint8_t P(uint32_t i) { return static_cast<uint8_t>(i * 7 + 3); }

TEST(PacketStreamTest, WorkedStreams)
{
    const StreamCase cases[] = {
        {"1 byte: header, flag, start code", {0x42}, 3, 0, {0x00, 0x01, 0x42}},
        {"2 bytes", {0x42, 0x17}, 4, 0, {0x00, 0x01, 0x42, 0x17}},
        {"8 bytes: one full group",
         MakeFrame(8, kSeed, 0xCC),
         10,
         0,
         {0x00, 0x01, 0xCC, P(1), P(2), P(3), P(4), P(5), P(6), P(7)}},
        {"9 bytes: second group with flag 0x00 and one data byte",
         MakeFrame(9, kSeed, 0xCC),
         12,
         0,
         {0x00, 0x01, 0xCC, P(1), P(2), P(3), P(4), P(5), P(6), P(7), 0x00, P(8)}},
        {"56 bytes: one full packet, last group",
         MakeFrame(56, kSeed, 0x00),
         64,
         55,
         {0x00, P(48), P(49), P(50), P(51), P(52), P(53), P(54), P(55)}},
        {"57 bytes: second packet is header, flag, one byte",
         MakeFrame(57, kSeed, 0x00),
         67,
         63,
         {P(55), 0x00, 0x00, P(56)}},
        {"512 bytes",
         MakeFrame(512, kSeed, 0x00),
         586,
         576,
         {0x00, 0x00, P(504), P(505), P(506), P(507), P(508), P(509), P(510), P(511)}},
        {"513 bytes: ten packets, the last of 12 bytes",
         MakeFrame(513, kSeed, 0x00),
         588,
         576,
         {0x00, 0x00, P(504), P(505), P(506), P(507), P(508), P(509), P(510), P(511), 0x00, P(512)}},
        {"00 FF 80", {0x00, 0xFF, 0x80}, 5, 0, {0x00, 0x01, 0x00, 0xFF, 0x80}},
        {"00 01 .. 09",
         {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09},
         13,
         0,
         {0x00, 0x01, 0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x00, 0x08, 0x09}},
    };
    for (const StreamCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t written = 0;
        const Bytes out = Encode(c.frame, static_cast<uint32_t>(c.frame.size()), &written);
        EXPECT_EQ(written, c.length);
        ASSERT_LE(c.at + c.bytes.size(), written);
        EXPECT_EQ(Hex(out, c.at, c.bytes.size()), Hex(c.bytes, 0, c.bytes.size()));
    }
}

// Lengths outside 1..513 never come from the output pump; the encoder still
// stays inside its buffers: an empty frame writes nothing, a longer one is cut
// to 513 bytes, reading no frame byte past the 513th.
TEST(PacketStreamTest, LengthsOutsideAFrameStayInsideTheBuffers)
{
    struct LengthCase {
        const char* name;
        uint32_t n;
        uint32_t encodedAs;
    };
    const LengthCase cases[] = {
        {"empty frame", 0, 0},
        {"one byte too long", 514, 513},
        {"far too long", 100000, 513},
        {"largest length", 0xFFFFFFFFu, 513},
    };
    // Exactly 513 bytes: AddressSanitizer builds see any read past them.
    const Bytes frame = MakeFrame(kDmxFrameSize, kSeed, 0x00);
    for (const LengthCase& c : cases) {
        SCOPED_TRACE(c.name);
        size_t written = 0;
        const Bytes out = Encode(frame, c.n, &written);
        EXPECT_EQ(written, PacketStreamLength(c.encodedAs));
        EXPECT_EQ(PacketStreamLength(c.n), written);

        for (size_t pos = written; pos < out.size(); ++pos) {
            ASSERT_EQ(out[pos], kUnwritten) << "written past the stream at " << pos;
        }
        size_t expectedWritten = 0;
        const Bytes expected = Encode(frame, c.encodedAs, &expectedWritten);
        EXPECT_EQ(out, expected);
    }
}

}  // namespace
