// Frames whose bytes show where they came from, the packet streams they travel
// as on the USB pipes, and feeding a whole frame in as IN packets.
#pragma once
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "engines/packet_stream.h"

namespace common {

using Bytes = std::vector<uint8_t>;

// n bytes, each `step` on from the one before it, starting at seed: they
// differ from their neighbours and, by seed, from other frames', so that a
// byte from the wrong frame or place shows.
inline Bytes PatternBytes(size_t n, uint8_t seed, uint8_t step = 7)
{
    Bytes bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(seed + i * step);
    return bytes;
}

// The same bytes as a frame: the first is its start code (an empty frame has
// none).
inline Bytes MakeFrame(size_t n, uint8_t seed, uint8_t startCode = 0, uint8_t step = 7)
{
    Bytes frame = PatternBytes(n, seed, step);
    if (n != 0) frame[0] = startCode;
    return frame;
}

// The packet stream that a frame leaves as on the OUT pipe.
inline Bytes Stream(const Bytes& frame)
{
    uint8_t out[kMaxStream];
    const size_t n = EncodePacketStream(frame.data(), static_cast<uint32_t>(frame.size()), out);
    return Bytes(out, out + n);
}

// A packet stream cut into the packets the device sends on its IN endpoint.
inline std::vector<Bytes> Packets(const Bytes& stream)
{
    std::vector<Bytes> packets;
    for (size_t at = 0; at < stream.size(); at += kPacketSize) {
        const size_t end = at + kPacketSize < stream.size() ? at + kPacketSize : stream.size();
        packets.emplace_back(stream.begin() + static_cast<std::ptrdiff_t>(at),
                             stream.begin() + static_cast<std::ptrdiff_t>(end));
    }
    return packets;
}

// Feeds the frame's packet stream to the device as IN packets, one
// device.FeedIn(packet) each. A full-length frame ends itself, so it is
// delivered without waiting for the next one's start code.
template <typename Device>
void FeedFullFrame(Device& device, const Bytes& frame)
{
    for (Bytes& packet : Packets(Stream(frame))) device.FeedIn(std::move(packet));
}

}  // namespace common
