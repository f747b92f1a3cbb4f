// Input decoder: turns the packets of the interface's interrupt IN endpoint
// back into DMX512 frames.
//
// Input packets have the output layout (engines/packet_stream.h) with any flag
// bits set: a header byte that carries nothing, then up to seven groups of a
// flag byte and eight data bytes. A data byte whose flag bit is set is the
// start code of a new frame; the frame runs until the next such byte, so the
// device may end and start any number of frames in one packet, and a frame may
// span any number of packets.
//
// The decoder is a pure function over DecoderState, the frame buffer and a
// FramePublisher. The engine keeps the state and the two received-frame
// buffers in its own fields and decodes each completed read, in the order the
// reads were started, with one call. Nothing is allocated.
#pragma once

#include <cstdint>

// Carried from packet to packet by the owner of the decoder. A value-initialised
// state ({}) is the state of a freshly opened device: no frame open.
struct DecoderState {
    // Bytes of the frame being assembled; 0 while no frame is open.
    uint32_t frameIndex = 0;
    // Position inside the packet being decoded: the current group's offset
    // (0, 9, ..., 54) and the data byte within it (0 to 7). Every packet is
    // decoded from its first group, and both are 0 again when DecodePacket
    // returns.
    uint8_t groupOffset = 0;
    uint8_t bitIndex = 0;
};

// Receives every frame the decoder completes. It is the engine's publication
// step: it records the length, hands the frame on (delivery, then the overrun
// rule) and returns the buffer the next frame is assembled in. Returning a
// different buffer after each publication lets the engine keep a finished
// frame while the next one arrives.
class FramePublisher {
public:
    // length is 1 to 513: the frame in the buffer most recently given to the
    // decoder is complete. The decoder never touches that buffer again. The
    // result must hold 513 bytes.
    virtual uint8_t* Publish(uint32_t length) = 0;

protected:
    ~FramePublisher() = default;
};

// Decodes one packet of `length` bytes (as transferred by the read) into
// `frame`, the buffer of the frame being assembled (513 bytes). Returns the
// buffer the open frame continues in: `frame` itself, or the last buffer that
// `publisher` returned when frames were published during this packet.
//
// - The header byte is not examined; a packet of 2 bytes or fewer carries
//   nothing, and a short packet ends inside its last group, so flag bits for
//   bytes past its end have no effect. A packet never holds more than seven
//   groups: bytes past kPacketSize are ignored.
// - A start byte while a frame is open publishes that frame first.
// - Bytes before any start, and bytes past a frame's 513th, are dropped.
// - A frame whose start code is 0x00 is published as soon as its 513th byte is
//   stored; other frames are published only when the next start arrives.
//
// `packet` may be null when length is 0.
[[nodiscard]] uint8_t* DecodePacket(DecoderState& state, const uint8_t* packet, uint32_t length, uint8_t* frame,
                                    FramePublisher& publisher);
