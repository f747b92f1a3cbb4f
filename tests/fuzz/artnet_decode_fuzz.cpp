// Any datagram through the Art-Net decoder, from a heap block of exactly its
// size (a read past it stops the run). An ArtDmx it takes must keep the rules
// it checks and encode again to the datagram's first 18 + length bytes; its
// levels then go through a Port-Address's merge (the sender's address taken
// from the Physical field, so that two, three and more senders meet), the
// clock moving on by the datagram's first byte in milliseconds, with ArtSync
// packets released into it as they come. The header peek must agree: every
// ArtDmx the decoder takes peeks as its Port-Address, and nothing else it
// takes peeks at all.
//
// Input: one datagram.
#include <cstring>
#include <memory>

#include "artnet/artnet_packet.h"
#include "fuzz/fuzz_check.h"
#include "merge/artnet_merger.h"

using namespace bridge;

namespace {

merge::ArtnetMerger htp(0, merge::MergeMode::Htp);
merge::ArtnetMerger ltp(0, merge::MergeMode::Ltp);
Millis now = 0;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto block = fuzz::ExactCopy(data, size, size);
    artnet::Packet packet;
    const artnet::Drop drop = artnet::Decode(block.get(), size, &packet);
    FUZZ_CHECK(drop < artnet::Drop::Count);
    uint16_t peeked = 0;
    const bool isDmx = artnet::PeekPortAddress(block.get(), size, &peeked);
    if (drop == artnet::Drop::None) FUZZ_CHECK(isDmx == (packet.kind == artnet::Kind::Dmx));
    if (drop == artnet::Drop::None && isDmx) FUZZ_CHECK(peeked == packet.dmx.portAddress);
    if (isDmx) FUZZ_CHECK(peeked <= artnet::kMaxPortAddress);
    now += size == 0 ? 1 : data[0] * 40u;
    if (drop == artnet::Drop::None && packet.kind == artnet::Kind::Dmx) {
        artnet::DmxPacket& d = packet.dmx;
        FUZZ_CHECK(d.length >= 2 && d.length <= 512 && d.length % 2 == 0);
        FUZZ_CHECK(d.portAddress <= artnet::kMaxPortAddress);
        FUZZ_CHECK(d.data == block.get() + artnet::layout::kData);
        FUZZ_CHECK(artnet::layout::kData + d.length <= size);
        uint8_t again[artnet::layout::kData + artnet::kMaxDmx];
        const size_t n =
            artnet::EncodeDmx(d.portAddress, d.sequence, d.physical, d.data, d.length, again, sizeof again);
        FUZZ_CHECK(n == artnet::layout::kData + d.length);
        // The protocol version is written as 14; a newer sender's differs.
        FUZZ_CHECK(std::memcmp(again, block.get(), artnet::layout::kProtVer) == 0);
        FUZZ_CHECK(std::memcmp(again + artnet::layout::kSequence, block.get() + artnet::layout::kSequence,
                               n - artnet::layout::kSequence) == 0);
        d.portAddress = 0;
        htp.OnDmx(d.physical % 4u, d, now);
        ltp.OnDmx(d.physical % 4u, d, now);
    } else if (drop == artnet::Drop::None && packet.kind == artnet::Kind::Sync) {
        htp.OnSync(size % 4u, now);
        ltp.OnSync(size % 4u, now);
    }
    for (merge::ArtnetMerger* m : {&htp, &ltp}) {
        m->Tick(now);
        FUZZ_CHECK(m->Output().size <= kFrameBytes);
        FUZZ_CHECK(m->SourceCount() <= merge::ArtnetMerger::kSources);
        merge::SourceEvent event;
        while (m->PopEvent(&event)) {
        }
    }
    return 0;
}
