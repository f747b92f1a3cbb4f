// Any datagram through the sACN decoder, from a heap block of exactly its
// size (a read past it stops the run). A packet it takes must keep every rule
// it checks, and a data or sync packet encoded again from its fields must be
// the datagram itself (name bytes after the terminator aside; a name that was
// not NUL-terminated UTF-8 is mended, so not the datagram's). Every data
// packet then goes through a universe's merge, the clock moving on by the
// datagram's first byte in milliseconds, so that loss, priority and sync
// paths run too. The header peek must agree: every data packet the decoder
// takes peeks as its universe, and nothing else it takes peeks at all.
//
// Input: one datagram.
#include <cstring>
#include <memory>

#include "common/utf8.h"
#include "fuzz/fuzz_check.h"
#include "merge/sacn_merger.h"
#include "sacn/sacn_encode.h"
#include "sacn/sacn_packet.h"

using namespace bridge;

namespace {

merge::SacnMerger merger(1);
Millis now = 0;

void CheckData(const sacn::DataPacket& d, const uint8_t* block, size_t size)
{
    FUZZ_CHECK(d.priority <= sacn::kMaxPriority);
    FUZZ_CHECK(d.universe >= sacn::kMinUniverse && d.universe <= sacn::kMaxUniverse);
    FUZZ_CHECK(d.slotCount <= 512);
    FUZZ_CHECK(d.slots == block + sacn::layout::kValues + 1);
    FUZZ_CHECK(sacn::layout::kValues + 1 + d.slotCount == size);
    const size_t nameLength = std::strlen(d.sourceName);
    FUZZ_CHECK(nameLength < sacn::kNameTextBytes);
    FUZZ_CHECK(d.badName || nameLength < sacn::kNameBytes);
    FUZZ_CHECK(IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(d.sourceName), nameLength));

    sacn::SourceInfo source;
    source.cid = d.cid;
    source.name = d.sourceName;
    source.priority = d.priority;
    sacn::DataHeader header;
    header.universe = d.universe;
    header.sequence = d.sequence;
    header.options = d.options;
    header.syncAddress = d.syncAddress;
    header.startCode = d.startCode;
    uint8_t again[sacn::layout::kDataMax];
    const size_t n = sacn::EncodeData(source, header, d.slots, d.slotCount, again, sizeof again);
    FUZZ_CHECK(n == size);
    const size_t sameName = d.badName ? 0 : nameLength;
    FUZZ_CHECK(std::memcmp(again, block, sacn::layout::kSourceName + sameName) == 0);
    const size_t after = sacn::layout::kSourceName + sacn::kNameBytes;
    FUZZ_CHECK(std::memcmp(again + after, block + after, size - after) == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto block = fuzz::ExactCopy(data, size, size);
    sacn::Packet packet;
    const sacn::Drop drop = sacn::Decode(block.get(), size, &packet);
    FUZZ_CHECK(drop < sacn::Drop::Count);
    uint16_t peeked = 0;
    const bool isData = sacn::PeekUniverse(block.get(), size, &peeked);
    if (drop == sacn::Drop::None) FUZZ_CHECK(isData == (packet.kind == sacn::Kind::Data));
    if (drop == sacn::Drop::None && isData) FUZZ_CHECK(peeked == packet.data.universe);
    if (isData) FUZZ_CHECK(peeked >= sacn::kMinUniverse && peeked <= sacn::kMaxUniverse);
    now += size == 0 ? 1 : data[0];
    if (drop == sacn::Drop::None && packet.kind == sacn::Kind::Data) {
        CheckData(packet.data, block.get(), size);
        packet.data.universe = 1;
        merger.OnData(packet.data, now);
    } else if (drop == sacn::Drop::None && packet.kind == sacn::Kind::Sync) {
        FUZZ_CHECK(size == sacn::layout::kSyncSize);
        uint8_t again[sacn::layout::kSyncSize];
        sacn::SourceInfo source;
        source.cid = packet.sync.cid;
        FUZZ_CHECK(sacn::EncodeSync(source, packet.sync.sequence, packet.sync.syncAddress, again, sizeof again) ==
                   size);
        FUZZ_CHECK(std::memcmp(again, block.get(), sacn::layout::kSyncSyncAddress + 2) == 0);
        merger.OnSync(packet.sync, now);
    } else if (drop == sacn::Drop::None) {
        const sacn::DiscoveryPacket& d = packet.discovery;
        FUZZ_CHECK(IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(d.sourceName), std::strlen(d.sourceName)));
        FUZZ_CHECK(d.page <= d.lastPage);
        FUZZ_CHECK(sacn::layout::kUniverseList + 2u * d.count == size);
        for (size_t i = 0; i < d.count; ++i) (void)d.Universe(i);
    }
    merger.Tick(now);
    FUZZ_CHECK(merger.Output().size <= kFrameBytes);
    FUZZ_CHECK(merger.SourceCount() <= merge::kMaxSacnSources);
    merge::SourceEvent event;
    while (merger.PopEvent(&event)) FUZZ_CHECK(std::strlen(event.name) < sizeof event.name);
    return 0;
}
