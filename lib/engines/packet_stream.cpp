#include "engines/packet_stream.h"

#include <cstring>

size_t EncodePacketStream(const uint8_t* frame, uint32_t n, uint8_t* out)
{
    if (n > kDmxFrameSize) {
        n = kDmxFrameSize;
    }
    size_t pos = 0;
    uint32_t done = 0;
    while (done < n) {
        out[pos++] = 0x00;  // header
        for (uint32_t group = 0; group < kPacketDataBytes / kGroupDataBytes && done < n; ++group) {
            uint32_t count = n - done < kGroupDataBytes ? n - done : kGroupDataBytes;
            // Only the frame's first byte is a start code: one frame per transfer.
            out[pos++] = done == 0 ? 0x01 : 0x00;
            std::memcpy(out + pos, frame + done, count);
            pos += count;
            done += count;
        }
    }
    return pos;
}
