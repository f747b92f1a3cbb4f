// The input decoder fed any sequence of reads: each read's bytes sit in a heap
// block of exactly the read's length and frames are assembled in blocks of
// exactly 513 bytes, so a byte read or written past either stops the run. The
// decoder's state is checked after every read and inside every publication,
// and each frame it publishes is compared with a byte-at-a-time model of the
// packet layout (engines/packet_decoder.h).
//
// Input: one byte of options (bit 0: start with a frame open, its length in
// the next two bytes and its first byte in the one after), then reads, each a
// length byte (0 to 255; past 64 the decoder reads 64) and that many bytes.
#include <cstring>
#include <memory>
#include <vector>

#include "engines/packet_decoder.h"
#include "engines/packet_stream.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint32_t kGroups = kPacketDataBytes / kGroupDataBytes;
constexpr uint8_t kFill = 0xA5;

using Frame = std::vector<uint8_t>;

// The layout read one data byte at a time, as the header describes it.
struct Model {
    Frame open = Frame(kDmxFrameSize, kFill);
    uint32_t index = 0;
    std::vector<Frame> published;

    void Publish()
    {
        published.emplace_back(open.begin(), open.begin() + index);
        index = 0;
    }

    void Decode(const uint8_t* packet, uint32_t length)
    {
        if (length > kPacketSize) length = kPacketSize;
        for (uint32_t group = 0; group < kGroups; ++group) {
            for (uint32_t bit = 0; bit < kGroupDataBytes; ++bit) {
                const uint32_t at = 2 + group * (kGroupDataBytes + 1) + bit;
                if (at >= length) return;
                const bool start = ((packet[1 + group * (kGroupDataBytes + 1)] >> bit) & 1) != 0;
                if (start && index != 0) Publish();
                if ((start || index != 0) && index < kDmxFrameSize) open[index++] = packet[at];
                if (index >= kDmxFrameSize && open[0] == 0x00) Publish();
            }
        }
    }
};

class Publisher final : public FramePublisher {
public:
    Publisher(DecoderState& state, bool reuse) : state_(state), reuse_(reuse)
    {
        for (auto& buffer : buffers_) {
            buffer.reset(new uint8_t[kDmxFrameSize]);
            std::memset(buffer.get(), kFill, kDmxFrameSize);
        }
    }

    uint8_t* Publish(uint32_t length) override
    {
        FUZZ_CHECK(length >= 1 && length <= kDmxFrameSize);
        // The state is consistent while the publisher runs.
        FUZZ_CHECK(state_.frameIndex == 0);
        FUZZ_CHECK(state_.groupOffset % (kGroupDataBytes + 1) == 0);
        FUZZ_CHECK(state_.groupOffset <= kGroups * (kGroupDataBytes + 1));
        FUZZ_CHECK(state_.bitIndex < kGroupDataBytes);
        published.emplace_back(Current(), Current() + length);
        // The model's open frame carries over what a buffer held, so a reused
        // buffer keeps its bytes and a fresh one is filled as the model's is.
        if (!reuse_) {
            current_ ^= 1;
            std::memset(Current(), kFill, kDmxFrameSize);
        }
        return Current();
    }

    uint8_t* Current() { return buffers_[current_].get(); }

    std::vector<Frame> published;

private:
    DecoderState& state_;
    const bool reuse_;
    std::unique_ptr<uint8_t[]> buffers_[2];
    int current_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    const uint8_t options = in.Byte();
    DecoderState state{};
    Model model;
    Publisher publisher(state, (options & 2) != 0);
    uint8_t* frame = publisher.Current();
    if ((options & 1) != 0) {
        // Whatever length the owner hands in, the decoder holds it within a frame.
        state.frameIndex = in.U16();
        frame[0] = in.Byte();
        model.open[0] = frame[0];
        model.index = state.frameIndex < kDmxFrameSize ? state.frameIndex : kDmxFrameSize;
    }

    while (in.Left() != 0) {
        const std::vector<uint8_t> read = in.Bytes(in.Byte());
        const auto length = static_cast<uint32_t>(read.size());
        const std::unique_ptr<uint8_t[]> packet = fuzz::ExactCopy(read.data(), read.size(), read.size());
        frame = DecodePacket(state, length == 0 ? nullptr : packet.get(), length, frame, publisher);
        model.Decode(packet.get(), length);

        FUZZ_CHECK(frame == publisher.Current());
        FUZZ_CHECK(state.frameIndex <= kDmxFrameSize);
        FUZZ_CHECK(state.groupOffset == 0 && state.bitIndex == 0);
        FUZZ_CHECK(state.frameIndex == model.index);
        FUZZ_CHECK(std::memcmp(frame, model.open.data(), model.index) == 0);
        FUZZ_CHECK(publisher.published == model.published);
    }
    return 0;
}
