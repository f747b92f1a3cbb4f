// Finding the blocks of a show in its bytes: a block is taken only whole and
// with a good check. When the bytes at a place are no such block, the next
// one is found by its sync bytes, so one damaged length loses one block and
// not the rest of the show; when no good block follows and the bytes are the
// start of a block cut short, the file was cut while that block was written.
#pragma once
#include <cstddef>
#include <cstdint>

#include "show/show_format.h"

namespace bridge {
namespace show {

struct BlockView {
    size_t offset = 0;
    size_t next = 0;  // the offset just past the block
    uint32_t sequence = 0;
    Ticks start = 0;
    uint32_t span = 0;
    uint8_t flags = 0;
    uint8_t reserved = 0;
    uint16_t records = 0;
    const uint8_t* payload = nullptr;
    size_t payloadBytes = 0;
};

enum class Found : uint8_t {
    Block,    // a whole block with a good check at the offset
    Damaged,  // no good block there: the next good one (or the end) is at `resume`
    Torn,     // the rest of the file is a block cut short
    AtEnd,    // no bytes left
};

// What is at `offset` of the show's `size` bytes.
Found Examine(const uint8_t* data, size_t size, size_t offset, BlockView* block, size_t* resume);

}  // namespace show
}  // namespace bridge
