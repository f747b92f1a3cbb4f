// Encoder to decoder: frames of any length (0, 1 to 513, and longer, which the
// encoder cuts to 513) are laid out as packet streams, the streams are fed to
// the decoder packet by packet, and what the decoder publishes must be the
// frames that went in, whole, in order (an empty frame sends nothing). Each
// stream is written into a block of exactly kMaxStream bytes prefilled with a
// marker: the encoder must write exactly PacketStreamLength(n) bytes of it, in
// the documented layout, and leave the rest alone.
//
// Input: up to 16 frames, each a two-byte length (taken modulo 1040) and its
// bytes (a short input is padded with a counting pattern).
#include <cstring>
#include <memory>
#include <vector>

#include "engines/packet_decoder.h"
#include "engines/packet_stream.h"
#include "fuzz/fuzz_check.h"

namespace {

constexpr uint8_t kMarker = 0x5A;
constexpr uint32_t kMaxFrames = 16;
constexpr uint32_t kLengthRange = 2 * kDmxFrameSize + 14;

using Frame = std::vector<uint8_t>;

class Publisher final : public FramePublisher {
public:
    Publisher()
    {
        for (auto& buffer : buffers_) buffer.reset(new uint8_t[kDmxFrameSize]);
    }
    uint8_t* Publish(uint32_t length) override
    {
        FUZZ_CHECK(length >= 1 && length <= kDmxFrameSize);
        published.emplace_back(Current(), Current() + length);
        current_ ^= 1;
        return Current();
    }
    uint8_t* Current() { return buffers_[current_].get(); }

    std::vector<Frame> published;

private:
    std::unique_ptr<uint8_t[]> buffers_[2];
    int current_ = 0;
};

// The stream's layout: a 0x00 header at every packet's start, a flag byte
// before every eight frame bytes, 0x01 for the first group and 0x00 for the
// others, and the frame's bytes in order between them.
void CheckLayout(const uint8_t* stream, size_t length, const uint8_t* frame, uint32_t n)
{
    uint32_t done = 0;
    size_t pos = 0;
    while (pos < length) {
        if (pos % kPacketSize == 0) {
            FUZZ_CHECK(stream[pos] == 0x00);
            ++pos;
            continue;
        }
        FUZZ_CHECK(stream[pos] == (done == 0 ? 0x01 : 0x00));
        ++pos;
        for (uint32_t k = 0; k < kGroupDataBytes && done < n; ++k) FUZZ_CHECK(stream[pos++] == frame[done++]);
    }
    FUZZ_CHECK(pos == length);
    FUZZ_CHECK(done == n);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    fuzz::Reader in(data, size);
    DecoderState state{};
    Publisher publisher;
    uint8_t* assembling = publisher.Current();
    std::vector<Frame> expected;

    for (uint32_t f = 0; f < kMaxFrames && in.Left() != 0; ++f) {
        const uint32_t n = in.U16() % kLengthRange;
        std::vector<uint8_t> bytes = in.Bytes(n);
        for (size_t i = bytes.size(); i < n; ++i) bytes.push_back(static_cast<uint8_t>(i * 7 + f));
        const std::unique_ptr<uint8_t[]> frame = fuzz::ExactCopy(bytes.data(), bytes.size(), n);
        const std::unique_ptr<uint8_t[]> stream = fuzz::ExactCopy<uint8_t>(nullptr, 0, kMaxStream, kMarker);

        const size_t length = EncodePacketStream(frame.get(), n, stream.get());
        const uint32_t sent = n < kDmxFrameSize ? n : kDmxFrameSize;
        FUZZ_CHECK(length == PacketStreamLength(n));
        FUZZ_CHECK(length <= kMaxStream);
        for (size_t i = length; i < kMaxStream; ++i) FUZZ_CHECK(stream[i] == kMarker);
        CheckLayout(stream.get(), length, frame.get(), sent);
        if (sent != 0) expected.emplace_back(frame.get(), frame.get() + sent);

        // One read per packet, as the interface delivers them.
        for (size_t pos = 0; pos < length; pos += kPacketSize) {
            const size_t count = length - pos < kPacketSize ? length - pos : kPacketSize;
            const std::unique_ptr<uint8_t[]> packet = fuzz::ExactCopy(stream.get() + pos, count, count);
            assembling = DecodePacket(state, packet.get(), static_cast<uint32_t>(count), assembling, publisher);
        }
    }
    // The next start ends the last frame, whatever its start code.
    const uint8_t next[3] = {0x00, 0x01, 0x00};
    assembling = DecodePacket(state, next, sizeof next, assembling, publisher);
    (void)assembling;

    FUZZ_CHECK(publisher.published == expected);
    return 0;
}
