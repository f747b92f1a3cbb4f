// Any text through the snapshot reader, from a heap block of exactly its size
// (a read past it stops the run). A file it refuses names a line of the text
// (or the first, for an empty one) with a message that is well-formed text;
// a file it takes has a frame of 1 to 513 bytes and an interface identifier
// the writer writes, and written again reads back the same, its text then
// written again unchanged.
//
// Input: the file's text.
#include <cstring>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "show/snapshot_text.h"

using namespace bridge;
using namespace bridge::show;

namespace {

size_t Lines(std::string_view text)
{
    size_t lines = 0;
    for (const char c : text) lines += c == '\n';
    return lines + (text.empty() || text.back() != '\n');
}

bool SameSnapshot(const Snapshot& a, const Snapshot& b)
{
    return a.interfaceId == b.interfaceId && a.hasTaken == b.hasTaken && (!a.hasTaken || a.taken == b.taken) &&
           a.frame.size == b.frame.size && std::memcmp(a.frame.bytes, b.frame.bytes, a.frame.size) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const auto block = fuzz::ExactCopy(reinterpret_cast<const char*>(data), size, size);
    const std::string_view text(block.get(), size);
    Snapshot snapshot;
    SnapshotError error;
    if (!ReadSnapshot(text, &snapshot, &error)) {
        FUZZ_CHECK(error.line >= 1 && error.line <= (Lines(text) > 0 ? Lines(text) : 1));
        FUZZ_CHECK(!error.message.empty());
        FUZZ_CHECK(fuzz::IsValidUtf8(error.message.data(), error.message.size()));
        return 0;
    }
    FUZZ_CHECK(snapshot.frame.size >= 1 && snapshot.frame.size <= kFrameBytes);
    FUZZ_CHECK(snapshot.interfaceId.size() <= kSnapshotInterfaceMax);
    std::string written;
    FUZZ_CHECK(WriteSnapshot(snapshot, &written, &error));
    Snapshot back;
    FUZZ_CHECK(ReadSnapshot(written, &back, &error));
    FUZZ_CHECK(SameSnapshot(snapshot, back));
    std::string again;
    FUZZ_CHECK(WriteSnapshot(back, &again, &error));
    FUZZ_CHECK(again == written);
    return 0;
}
