#include "show/block_scan.h"

#include <cstring>

#include "show/crc32.h"

namespace bridge {
namespace show {
namespace {

bool BlockAt(const uint8_t* data, size_t size, size_t offset, BlockView* out)
{
    if (size - offset < layout::kBlockOverhead) return false;
    const uint8_t* b = data + offset;
    if (std::memcmp(b + layout::kSync, kBlockSync, sizeof kBlockSync) != 0) return false;
    const size_t payload = GetLe32(b + layout::kPayloadBytes);
    if (payload > layout::kMaxPayload || payload > size - offset - layout::kBlockOverhead) return false;
    const size_t crcAt = layout::kPayload + payload;
    if (Crc32(b, crcAt) != GetLe32(b + crcAt)) return false;
    out->offset = offset;
    out->next = offset + crcAt + layout::kCrcBytes;
    out->sequence = GetLe32(b + layout::kSequence);
    out->start = GetLe64(b + layout::kStart);
    out->span = GetLe32(b + layout::kSpan);
    out->flags = b[layout::kBlockFlags];
    out->reserved = b[layout::kBlockReserved];
    out->records = GetLe16(b + layout::kRecordCount);
    out->payload = b + layout::kPayload;
    out->payloadBytes = payload;
    return true;
}

// The first good block at or after `from`, or `size` when there is none.
size_t NextBlock(const uint8_t* data, size_t size, size_t from, BlockView* block)
{
    if (size < layout::kBlockOverhead) return size;
    for (size_t o = from; o + layout::kBlockOverhead <= size; ++o) {
        if (data[o] == kBlockSync[0] && BlockAt(data, size, o, block)) return o;
    }
    return size;
}

// The rest of the file, from `offset`, is the beginning of a block: its sync
// bytes as far as they go, and a length, if there is one, that runs past the end.
bool CutShort(const uint8_t* data, size_t size, size_t offset)
{
    const size_t rest = size - offset;
    const size_t sync = rest < sizeof kBlockSync ? rest : sizeof kBlockSync;
    if (std::memcmp(data + offset, kBlockSync, sync) != 0) return false;
    if (rest < layout::kPayloadBytes + 4) return true;
    const size_t payload = GetLe32(data + offset + layout::kPayloadBytes);
    return payload <= layout::kMaxPayload && layout::kBlockOverhead + payload > rest;
}

}  // namespace

Found Examine(const uint8_t* data, size_t size, size_t offset, BlockView* block, size_t* resume)
{
    if (offset >= size) return Found::AtEnd;
    if (BlockAt(data, size, offset, block)) return Found::Block;
    BlockView later;
    *resume = NextBlock(data, size, offset + 1, &later);
    if (*resume == size && CutShort(data, size, offset)) return Found::Torn;
    return Found::Damaged;
}

}  // namespace show
}  // namespace bridge
