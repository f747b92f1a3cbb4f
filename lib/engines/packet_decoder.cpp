#include "engines/packet_decoder.h"

#include <cstring>

#include "engines/packet_stream.h"

namespace {

constexpr uint32_t kGroupStride = 1 + kGroupDataBytes;  // flag byte + data bytes

// Ends the open frame. The state is brought up to date first, so that it is
// consistent while the publisher runs the delivery.
uint8_t* PublishFrame(DecoderState& state, uint32_t length, uint32_t groupOffset, uint32_t bitIndex,
                      FramePublisher& publisher)
{
    state.frameIndex = 0;
    state.groupOffset = static_cast<uint8_t>(groupOffset);
    state.bitIndex = static_cast<uint8_t>(bitIndex);
    return publisher.Publish(length);
}

}  // namespace

uint8_t* DecodePacket(DecoderState& state, const uint8_t* packet, uint32_t length, uint8_t* frame,
                      FramePublisher& publisher)
{
    if (length > kPacketSize) {
        length = kPacketSize;
    }
    // The state is worked on in locals: the publisher is an opaque call, and
    // the compiler could not otherwise keep it in registers across the loop.
    // frameIndex never passes 513 on its own; holding it there keeps every
    // published length within a frame buffer whatever state the caller hands in.
    uint32_t index = state.frameIndex < kDmxFrameSize ? state.frameIndex : kDmxFrameSize;
    uint32_t groupOffset = 0;
    uint32_t bitIndex = 0;

    // Data byte bitIndex of the current group sits at 2 + groupOffset + bitIndex;
    // the packet is used up at the first such position it does not hold.
    while (2 + groupOffset + bitIndex < length) {
        const uint8_t flags = packet[1 + groupOffset];

        // A whole group without start bits only extends the open frame (or is
        // dropped with no frame open): take its eight bytes at once. This is
        // the shape of nearly every group of a long frame.
        if (bitIndex == 0 && flags == 0 && 2 + groupOffset + kGroupDataBytes <= length) {
            if (index != 0 && index + kGroupDataBytes <= kDmxFrameSize) {
                std::memcpy(frame + index, packet + 2 + groupOffset, kGroupDataBytes);
                index += kGroupDataBytes;
                groupOffset += kGroupStride;
                if (index >= kDmxFrameSize && frame[0] == 0x00) {
                    frame = PublishFrame(state, index, groupOffset, 0, publisher);
                    index = 0;
                }
                continue;
            }
            if (index == 0) {
                groupOffset += kGroupStride;
                continue;
            }
            // The frame fills up inside this group: byte by byte below.
        }

        const bool start = ((flags >> bitIndex) & 1) != 0;
        const uint8_t byte = packet[2 + groupOffset + bitIndex];
        if (start && index != 0) {
            // The new start code ends the open frame; the same byte then opens
            // the next one.
            frame = PublishFrame(state, index, groupOffset, bitIndex, publisher);
            index = 0;
        }
        if (start || index != 0) {
            if (index < kDmxFrameSize) {
                frame[index++] = byte;
            }
        }
        if (++bitIndex == kGroupDataBytes) {
            groupOffset += kGroupStride;
            bitIndex = 0;
        }
        // A frame of the null start code has a known full length, so it is
        // handed on without waiting for the next start.
        if (index >= kDmxFrameSize && frame[0] == 0x00) {
            frame = PublishFrame(state, index, groupOffset, bitIndex, publisher);
            index = 0;
        }
    }

    state.frameIndex = index;
    state.groupOffset = 0;
    state.bitIndex = 0;
    return frame;
}
