// Input decoder: frame boundaries from start bits, the 513-byte limit and the
// early publication of null-start-code frames, short and odd packets, and
// round trips through encoded streams and through packets cut anywhere.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "common/frames.h"
#include "engines/packet_decoder.h"
#include "engines/packet_stream.h"

namespace {

using Bytes = std::vector<uint8_t>;
using common::MakeFrame;

// One completed read: the read buffer and the number of bytes transferred.
// Bytes past `length` are stale buffer contents that must not count.
struct Packet {
    Bytes bytes;
    uint32_t length;
};

Packet Exact(Bytes bytes)
{
    const uint32_t length = static_cast<uint32_t>(bytes.size());
    return {std::move(bytes), length};
}

Packet Short(Bytes bytes, uint32_t length) { return {std::move(bytes), length}; }

// The publisher side of the engine, made strict: every publication gets a
// buffer never used before, filled with a poison value, and each published
// frame is kept as it was at publication. A decoder that keeps writing into
// the old buffer, or assembles into anything but the buffer it was last given,
// shows as a wrong frame or as a changed snapshot.
class Recorder final : public FramePublisher {
public:
    static constexpr uint8_t kPoison = 0xEE;

    Recorder() { current_ = Fresh(); }

    uint8_t* Current() const { return current_; }

    uint8_t* Publish(uint32_t length) override
    {
        EXPECT_GE(length, 1u) << "publication " << frames.size();
        EXPECT_LE(length, kDmxFrameSize) << "publication " << frames.size();
        const uint32_t kept = std::min(length, kDmxFrameSize);
        frames.emplace_back(current_, current_ + kept);
        published_.push_back(current_);
        snapshots_.emplace_back(current_, current_ + kDmxFrameSize);
        current_ = Fresh();
        return current_;
    }

    // Published buffers belong to the engine: the decoder must not touch them.
    void ExpectPublishedUntouched() const
    {
        for (size_t i = 0; i < published_.size(); ++i) {
            EXPECT_TRUE(std::equal(snapshots_[i].begin(), snapshots_[i].end(), published_[i]))
                << "buffer of publication " << i << " written after it was published";
        }
    }

    std::vector<Bytes> frames;

private:
    uint8_t* Fresh()
    {
        buffers_.emplace_back();
        buffers_.back().fill(kPoison);
        return buffers_.back().data();
    }

    std::deque<std::array<uint8_t, kDmxFrameSize>> buffers_;
    std::vector<uint8_t*> published_;
    std::vector<Bytes> snapshots_;
    uint8_t* current_ = nullptr;
};

struct Outcome {
    std::vector<Bytes> frames;
    std::vector<size_t> publishedAfterPacket;  // frames published so far, after each packet
};

Outcome DecodeAll(const std::vector<Packet>& packets)
{
    Recorder recorder;
    DecoderState state;
    uint8_t* frame = recorder.Current();
    Outcome outcome;
    for (size_t i = 0; i < packets.size(); ++i) {
        const Packet& p = packets[i];
        const uint8_t* data = p.bytes.empty() ? nullptr : p.bytes.data();
        frame = DecodePacket(state, data, p.length, frame, recorder);
        EXPECT_EQ(frame, recorder.Current()) << "packet " << i << ": the open frame must continue in the newest buffer";
        EXPECT_EQ(state.groupOffset, 0) << "packet " << i;
        EXPECT_EQ(state.bitIndex, 0) << "packet " << i;
        outcome.publishedAfterPacket.push_back(recorder.frames.size());
    }
    recorder.ExpectPublishedUntouched();
    outcome.frames = recorder.frames;
    return outcome;
}

// --- Building packets from a byte sequence --------------------------------------

// A byte of the device's stream and whether its flag bit is set.
struct StreamByte {
    uint8_t value;
    bool start;
};
using Stream = std::vector<StreamByte>;

// Appends a frame: its first byte carries the start bit.
void AddFrame(Stream& stream, const Bytes& frame)
{
    for (size_t i = 0; i < frame.size(); ++i) {
        stream.push_back({frame[i], i == 0});
    }
}

// Appends bytes that belong to no frame start.
void AddLoose(Stream& stream, const Bytes& bytes)
{
    for (uint8_t b : bytes) {
        stream.push_back({b, false});
    }
}

// Lays the stream out as packets carrying `dataBytes(k)` stream bytes each
// (1 to 56; the last packet takes what is left). Headers and the buffer past
// each packet's end come from `filler`. With `exact`, each buffer is cut to
// the packet's length, so AddressSanitizer builds catch reads past it; without,
// it stays 64 bytes long and the stale tail must not count.
template <typename Count, typename Filler>
std::vector<Packet> Pack(const Stream& stream, Count dataBytes, Filler filler, bool exact)
{
    std::vector<Packet> packets;
    size_t next = 0;
    while (next < stream.size()) {
        const size_t count = std::min<size_t>(dataBytes(packets.size()), stream.size() - next);
        Bytes bytes(kPacketSize);
        for (uint8_t& b : bytes) {
            b = filler();
        }
        size_t pos = 0;
        bytes[pos++] = filler();  // header
        for (size_t i = 0; i < count; ++i) {
            if (i % 8 == 0) {
                bytes[pos] = 0;
                for (size_t j = i; j < count && j < i + 8; ++j) {
                    if (stream[next + j].start) {
                        bytes[pos] = static_cast<uint8_t>(bytes[pos] | (1u << (j - i)));
                    }
                }
                ++pos;
            }
            bytes[pos++] = stream[next + i].value;
        }
        next += count;
        if (exact) {
            bytes.resize(pos);
        }
        packets.push_back({std::move(bytes), static_cast<uint32_t>(pos)});
    }
    return packets;
}

// Full 56-byte packets with zero headers, as an interface sends a steady stream.
std::vector<Packet> Packets(const Stream& stream)
{
    return Pack(
        stream, [](size_t) { return size_t{56}; }, [] { return uint8_t{0}; }, true);
}

// Frames whose bytes step by 13 from 5, behind the given start code.
constexpr uint8_t kSeed = 5;
constexpr uint8_t kStep = 13;

Bytes Head(const Bytes& frame, size_t n) { return Bytes(frame.data(), frame.data() + std::min(n, frame.size())); }

std::vector<Packet> Cat(std::vector<Packet> a, const std::vector<Packet>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Runs of {frames published so far, for this many packets}.
std::vector<size_t> Counts(std::initializer_list<std::pair<size_t, size_t>> runs)
{
    std::vector<size_t> counts;
    for (const auto& run : runs) {
        counts.insert(counts.end(), run.second, run.first);
    }
    return counts;
}

// --- Cases ------------------------------------------------------------------------

struct DecodeCase {
    std::string name;
    std::vector<Packet> packets;
    std::vector<Bytes> frames;
    // Frames published after each packet; empty when the moment does not matter.
    std::vector<size_t> publishedAfterPacket;
};

void RunCases(const std::vector<DecodeCase>& cases)
{
    for (const DecodeCase& c : cases) {
        SCOPED_TRACE(c.name);
        const Outcome outcome = DecodeAll(c.packets);
        EXPECT_EQ(outcome.frames, c.frames);
        if (!c.publishedAfterPacket.empty()) {
            EXPECT_EQ(outcome.publishedAfterPacket, c.publishedAfterPacket);
        }
    }
}

const Packet kNextStart = Exact({0x00, 0x01, 0x77});

TEST(PacketDecoderTest, WhenFramesArePublished)
{
    const Bytes null513 = MakeFrame(513, kSeed, 0x00, kStep);
    const Bytes null512 = MakeFrame(512, kSeed, 0x00, kStep);
    const Bytes cc513 = MakeFrame(513, kSeed, 0xCC, kStep);
    const Bytes null600 = MakeFrame(600, kSeed, 0x00, kStep);
    const Bytes cc600 = MakeFrame(600, kSeed, 0xCC, kStep);

    Stream s513;
    AddFrame(s513, null513);
    Stream s512;
    AddFrame(s512, null512);
    Stream sCc513;
    AddFrame(sCc513, cc513);
    // 600 bytes: bytes 514 to 600 have clear flag bits; then two more frames.
    Stream s600;
    AddFrame(s600, null600);
    AddFrame(s600, {0x11, 0x12});
    AddFrame(s600, {0x77});
    Stream sCc600;
    AddFrame(sCc600, cc600);
    AddFrame(sCc600, {0x77});
    // A start on the byte right after the 513th of a null-start-code frame.
    Stream sBackToBack;
    AddFrame(sBackToBack, null513);
    AddFrame(sBackToBack, {0x22, 0x23});
    AddFrame(sBackToBack, {0x77});

    RunCases({
        {"513 bytes, start code 0x00: published at its last byte, in the tenth packet",
         Packets(s513),
         {null513},
         Counts({{0, 9}, {1, 1}})},
        {"512 bytes, start code 0x00: published only at the next start",
         Cat(Packets(s512), {kNextStart}),
         {null512},
         Counts({{0, 10}, {1, 1}})},
        {"513 bytes, start code 0xCC: published only at the next start",
         Cat(Packets(sCc513), {kNextStart}),
         {cc513},
         Counts({{0, 10}, {1, 1}})},
        {"1 byte: published at the next start", {Exact({0x00, 0x01, 0x42}), kNextStart}, {{0x42}}, {0, 1}},
        {"2 bytes: published at the next start", {Exact({0x00, 0x01, 0x42, 0x43}), kNextStart}, {{0x42, 0x43}}, {0, 1}},
        {"600 bytes, start code 0x00: published at 513, the other 87 dropped",
         Packets(s600),
         {Head(null600, 513), {0x11, 0x12}},
         Counts({{0, 9}, {1, 1}, {2, 1}})},
        {"600 bytes, start code 0xCC: 513 kept, published at the next start",
         Packets(sCc600),
         {Head(cc600, 513)},
         Counts({{0, 10}, {1, 1}})},
        {"a start right after a published 513-byte frame opens the next frame",
         Packets(sBackToBack),
         {null513, {0x22, 0x23}},
         Counts({{0, 9}, {2, 1}})},
    });
}

TEST(PacketDecoderTest, StartBitsAndGroups)
{
    const std::vector<Bytes> tenByteFrameThenNull = {{0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90},
                                                     {0x00}};
    RunCases({
        {"a start bit in the second packet ends the frame and opens the next with 0x00",
         {Exact({0x00, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}), Exact({0x00, 0x04, 0x80, 0x90, 0x00}),
          kNextStart},
         tenByteFrameThenNull,
         {0, 1, 2}},
        {"header byte holds any value",
         {Exact({0x01, 0x01, 0x00, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}), Exact({0xFF, 0x04, 0x80, 0x90, 0x00}),
          Exact({0x80, 0x01, 0x77})},
         tenByteFrameThenNull,
         {0, 1, 2}},
        {"group without start bits dropped; flag 0x02 starts at data byte 1",
         {Exact({0x00, 0x00, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x09, 0x02, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06,
                 0x07, 0x08}),
          kNextStart},
         {{0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08}},
         {0, 1}},
        {"bytes before the first start are dropped, across packets",
         {Exact({0x00, 0x00, 0x01, 0x02, 0x03}), Exact({0x00, 0x04, 0x04, 0x05, 0x06, 0x07}), kNextStart},
         {{0x06, 0x07}},
         {0, 0, 1}},
        {"flag 0x03 with no frame open: a 1-byte frame, then the next",
         {Exact({0x00, 0x03, 0xAA, 0xBB, 0xCC}), kNextStart},
         {{0xAA}, {0xBB, 0xCC}},
         {1, 2}},
        {"flag 0xFF: seven 1-byte frames within the group",
         {Exact({0x00, 0xFF, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17}), kNextStart},
         {{0x10}, {0x11}, {0x12}, {0x13}, {0x14}, {0x15}, {0x16}, {0x17}},
         {7, 8}},
        {"a frame spans a packet boundary inside a group",
         {Exact({0x00, 0x01, 0x30, 0x31, 0x32}), Exact({0x00, 0x00, 0x33, 0x34}), kNextStart},
         {{0x30, 0x31, 0x32, 0x33, 0x34}},
         {0, 0, 1}},
    });
}

TEST(PacketDecoderTest, ShortEmptyAndOverlongPackets)
{
    // A read buffer whose stale contents would start frames everywhere.
    Bytes stale(kPacketSize, 0xFF);
    Bytes shortWithLaterFlags = stale;
    // Flag bits 0, 2 and 3; the packet ends after data byte 1.
    const uint8_t head[] = {0x00, 0x0D, 0x10, 0x11};
    std::copy(std::begin(head), std::end(head), shortWithLaterFlags.begin());

    // A full continuation packet whose buffer goes on past 64 bytes with a group
    // of start bits.
    Bytes overlong(kPacketSize + 9, 0xFF);
    overlong[0] = 0x00;
    for (size_t g = 0; g < 7; ++g) {
        overlong[1 + 9 * g] = 0x00;
        for (size_t i = 0; i < 8; ++i) {
            overlong[2 + 9 * g + i] = static_cast<uint8_t>(0x40 + 8 * g + i);
        }
    }
    Bytes overlongFrame = {0x55};
    for (size_t i = 0; i < 56; ++i) {
        overlongFrame.push_back(static_cast<uint8_t>(0x40 + i));
    }

    RunCases({
        {"flag bits for bytes past the end of a short packet have no effect",
         {Short(shortWithLaterFlags, 4), Exact({0x00, 0x00, 0x20, 0x21}), kNextStart},
         {{0x10, 0x11, 0x20, 0x21}},
         {0, 0, 1}},
        {"packets of 0, 1 and 2 bytes carry nothing; 3 bytes carry one",
         {Exact({0x00, 0x01, 0xAA}), Short(stale, 0), Short(stale, 1), Short(stale, 2), Exact({}),
          Exact({0x00, 0x00, 0xBB}), Exact({0x00, 0x01, 0xCC}), kNextStart},
         {{0xAA, 0xBB}, {0xCC}},
         {0, 0, 0, 0, 0, 0, 1, 2}},
        {"a 2-byte packet with a start bit opens nothing",
         {Exact({0x00, 0x01}), Exact({0x00, 0x00, 0x01}), kNextStart},
         {},
         {0, 0, 0}},
        {"a packet never holds more than seven groups",
         {Exact({0x00, 0x01, 0x55}), Short(overlong, static_cast<uint32_t>(overlong.size())), kNextStart},
         {overlongFrame},
         {0, 0, 1}},
    });
}

// The engine owns the state; whatever it holds, a publication never claims
// more bytes than a frame buffer has.
TEST(PacketDecoderTest, PublishedLengthStaysWithinAFrameBuffer)
{
    Recorder recorder;
    recorder.Current()[0] = 0xCC;
    DecoderState state;
    state.frameIndex = 1000;
    const uint8_t packet[] = {0x00, 0x01, 0x77};
    uint8_t* frame = DecodePacket(state, packet, sizeof packet, recorder.Current(), recorder);
    ASSERT_EQ(recorder.frames.size(), 1u);
    EXPECT_EQ(recorder.frames[0].size(), kDmxFrameSize);
    EXPECT_EQ(frame[0], 0x77);
    EXPECT_EQ(state.frameIndex, 1u);
}

// --- Round trips ------------------------------------------------------------------

// Frames as a device could send them: often 513 bytes, sometimes longer than
// a frame may be, else any length; half with the null start code.
std::vector<Bytes> RandomFrames(std::mt19937& rng, size_t count)
{
    std::vector<Bytes> frames;
    for (size_t k = 0; k < count; ++k) {
        size_t n;
        switch (rng() % 8) {
        case 0:
        case 1: n = 513; break;
        case 2: n = 514 + rng() % 200; break;
        default: n = 1 + rng() % 512; break;
        }
        Bytes frame(n);
        for (uint8_t& b : frame) {
            b = static_cast<uint8_t>(rng());
        }
        frame[0] = rng() % 2 ? 0x00 : static_cast<uint8_t>(1 + rng() % 255);
        frames.push_back(std::move(frame));
    }
    return frames;
}

TEST(PacketDecoderTest, EncodedStreamsDecodeBack)
{
    std::mt19937 rng(20240611);
    std::vector<Bytes> frames = RandomFrames(rng, 300);
    for (Bytes& frame : frames) {
        frame.resize(std::min<size_t>(frame.size(), kDmxFrameSize));
    }

    // Each frame is its own transfer, cut into 64-byte packets as the device
    // endpoint would deliver it.
    std::vector<Packet> packets;
    for (const Bytes& frame : frames) {
        uint8_t stream[kMaxStream];
        const size_t length = EncodePacketStream(frame.data(), static_cast<uint32_t>(frame.size()), stream);
        for (size_t at = 0; at < length; at += kPacketSize) {
            const size_t end = std::min<size_t>(at + kPacketSize, length);
            packets.push_back(Exact(Bytes(stream + at, stream + end)));
        }
    }
    packets.push_back(kNextStart);

    EXPECT_EQ(DecodeAll(packets).frames, frames);
}

// The same frames, with bytes no frame takes between them, laid out in packets
// of random size with random headers, stale buffer contents past each packet's
// end and empty reads in between: the frames come back whatever the cuts.
TEST(PacketDecoderTest, ArbitraryPacketCutsDecodeBack)
{
    std::mt19937 rng(7919);
    const std::vector<Bytes> frames = RandomFrames(rng, 300);

    Stream stream;
    AddLoose(stream, {0x00, 0x01, 0xFF});  // before any start: dropped
    std::vector<Bytes> expected;
    for (const Bytes& frame : frames) {
        AddFrame(stream, frame);
        expected.push_back(Head(frame, kDmxFrameSize));
        if (frame.size() >= kDmxFrameSize && frame[0] == 0x00) {
            // The frame is already published: these bytes belong to none.
            AddLoose(stream, Bytes(rng() % 20, 0x5A));
        }
    }
    AddFrame(stream, {0x77});

    std::vector<Packet> packed = Pack(
        stream, [&](size_t) { return rng() % 4 == 0 ? 56 : 1 + rng() % 56; },
        [&] { return static_cast<uint8_t>(rng()); }, false);
    std::vector<Packet> packets;
    for (Packet& p : packed) {
        if (rng() % 5 == 0) {
            Bytes stale(kPacketSize);
            for (uint8_t& b : stale) {
                b = static_cast<uint8_t>(rng());
            }
            packets.push_back(Short(std::move(stale), static_cast<uint32_t>(rng() % 3)));
        }
        packets.push_back(std::move(p));
    }

    const Outcome outcome = DecodeAll(packets);
    ASSERT_EQ(outcome.frames.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        ASSERT_EQ(outcome.frames[i], expected[i]) << "frame " << i;
    }
}

}  // namespace
