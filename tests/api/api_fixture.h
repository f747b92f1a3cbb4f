// Helpers of the device-handle suites: frames that show where each byte came
// from, the packet streams the simulated interface records, and feeding a
// whole frame into the simulated IN pipe.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "engines/dmx_requests.h"
#include "engines/packet_stream.h"
#include "sim/sim_usb.h"
#include "util/lstring.h"

namespace apitest {

using Bytes = std::vector<uint8_t>;

// n bytes that differ from their neighbours and, by seed, from other frames'.
inline Bytes MakeFrame(uint32_t n, uint8_t seed, uint8_t startCode = 0)
{
    Bytes frame(n);
    for (uint32_t i = 0; i < n; ++i) frame[i] = static_cast<uint8_t>(seed + i * 7);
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

// A full-length frame ends itself, so it is delivered without waiting for the
// next one's start code.
inline void FeedFullFrame(sim::SimDevice& device, const Bytes& frame)
{
    const Bytes stream = Stream(frame);
    for (size_t at = 0; at < stream.size(); at += sim::kPacketSize) {
        const size_t end = at + sim::kPacketSize < stream.size() ? at + sim::kPacketSize : stream.size();
        device.FeedIn(Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                            stream.begin() + static_cast<std::ptrdiff_t>(end)));
    }
}

inline CDmxIoOpenArgs Args(uint32_t kind, const std::string& path)
{
    CDmxIoOpenArgs args;
    args.kind = kind;
    args.path = LStringRef(LString::Create(path.c_str(), 1000));
    return args;
}

}  // namespace apitest
