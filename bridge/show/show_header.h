// The show file's header: written once by the writer, checked by the reader
// before anything else, with a clear answer for a file that is not a show,
// a show of a newer version and a damaged header.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>

#include "show/show_format.h"

namespace bridge {
namespace show {

struct ShowInfo {
    uint16_t version = kVersion;
    uint16_t flags = 0;
    uint32_t tickMicros = 1000;
    uint64_t createdUnixMillis = 0;
    uint32_t keyInterval = 2000;  // ticks
    size_t universeCount = 0;
    size_t headerBytes = 0;
};

enum class OpenResult : uint8_t {
    Ok,
    Empty,          // no bytes at all
    NotAShowFile,   // it does not start with the show file's signature
    NewerVersion,   // a later version, or a flag this reader must understand and does not
    DamagedHeader,  // the header is cut short, fails its check or breaks its rules
    Count
};
const char* ToText(OpenResult result);

// The header's size for these universes (all valid).
size_t HeaderBytes(const ShowUniverse* universes, size_t count);

// Writes the header (HeaderBytes(universes, count) bytes) of a show with
// info's tick, creation time and key interval.
void EncodeHeader(const ShowInfo& info, const ShowUniverse* universes, size_t count, uint8_t* out);

// Checks the header at the start of `data`; on Ok fills `info` and gives the
// universes it names (info->universeCount of them) in `universes`.
OpenResult DecodeHeader(const uint8_t* data, size_t size, ShowInfo* info, std::unique_ptr<ShowUniverse[]>* universes);

}  // namespace show
}  // namespace bridge
