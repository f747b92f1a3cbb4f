// Output packet stream: how one DMX512 frame is laid out for the interface's
// interrupt OUT endpoint.
//
// The stream is a run of 64-byte packets; only the last may be shorter. Each
// packet is a header byte (0x00) followed by seven groups, each a flag byte and
// eight frame bytes, so a packet carries 56 frame bytes. Bit i of a flag byte
// marks data byte i of its group as the start code of a frame. A transfer
// always carries exactly one frame from its first byte, so the flag byte at
// stream offset 1 is 0x01 and every other flag byte is 0x00. The stream ends
// right after the frame's last byte: no filler pads the last group or packet.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engines/dmx_frame.h"

// Bytes in one packet of the interrupt endpoints, in both directions.
constexpr uint32_t kPacketSize = 64;
// Room for the stream of the longest frame (588 bytes), rounded up to ten
// whole packets.
constexpr uint32_t kMaxStream = 640;

// Frame bytes carried by one group and by one packet.
constexpr uint32_t kGroupDataBytes = 8;
constexpr uint32_t kPacketDataBytes = 56;

// Length of the stream EncodePacketStream writes for a frame of n bytes:
// n + ceil(n / 8) + ceil(n / 56). Lengths above kDmxFrameSize count as kDmxFrameSize
// and 0 gives 0, exactly as the encoder treats them.
constexpr uint32_t PacketStreamLength(uint32_t n)
{
    if (n > kDmxFrameSize) {
        n = kDmxFrameSize;
    }
    return n + (n + kGroupDataBytes - 1) / kGroupDataBytes + (n + kPacketDataBytes - 1) / kPacketDataBytes;
}

static_assert(PacketStreamLength(kDmxFrameSize) <= kMaxStream, "the longest stream must fit its buffer");

// Lays out the first n bytes of frame (byte 0 the start code) as a packet
// stream in out and returns the stream's length, PacketStreamLength(n).
// out must hold kMaxStream bytes; nothing past the returned length is written.
// A frame longer than kDmxFrameSize is cut to its first kDmxFrameSize bytes, as the
// output pump does, so no caller can overrun out; n == 0 writes nothing and
// returns 0 (an empty frame has no start code to send).
size_t EncodePacketStream(const uint8_t* frame, uint32_t n, uint8_t* out);
