// Packets the bridge sends for what its interfaces receive: data packets (and
// the Stream_Terminated form that ends a stream) and universe discovery
// packets. Each encoder writes into the caller's buffer and returns the
// packet's size, or 0 when the buffer is too small or an argument is out of
// range (nothing is written then).
#pragma once
#include <cstddef>
#include <cstdint>

#include "sacn/sacn_packet.h"

namespace bridge {
namespace sacn {

struct SourceInfo {
    Cid cid;
    const char* name = "";  // UTF-8; cut at 63 bytes between whole characters
    uint8_t priority = kDefaultPriority;
};

struct DataHeader {
    uint16_t universe = 1;
    uint8_t sequence = 0;
    uint8_t options = 0;
    uint16_t syncAddress = 0;
    uint8_t startCode = kStartCodeLevels;
};

// `slots` after the start code, 0 to 512 of them.
size_t EncodeData(const SourceInfo& source, const DataHeader& header, const uint8_t* slots, size_t slotCount,
                  uint8_t* out, size_t capacity);

// The packet that ends a stream: the same header with Stream_Terminated set
// and the last slots sent (receivers ignore them).
size_t EncodeTerminated(const SourceInfo& source, DataHeader header, const uint8_t* slots, size_t slotCount,
                        uint8_t* out, size_t capacity);

// One page of the universe list (up to 512, ascending as given).
size_t EncodeDiscovery(const SourceInfo& source, uint8_t page, uint8_t lastPage, const uint16_t* universes,
                       size_t count, uint8_t* out, size_t capacity);

size_t EncodeSync(const SourceInfo& source, uint8_t sequence, uint16_t syncAddress, uint8_t* out, size_t capacity);

}  // namespace sacn
}  // namespace bridge
