/*
 * Writes and checks the block of bytes that opens a show. The encoder lays out the fixed fields
 * and the universe entries, then seals them with a checksum. The decoder goes from the general to
 * the particular: signature, length and checksum, version and flags, then field ranges and
 * entries, so each answer rests on what was already established.
 */
#include "show/show_header.h"

#include <cstring>

#include "common/utf8.h"
#include "show/crc32.h"

namespace bridge {
namespace show {

const char* ToText(OpenResult result)
{
    switch (result) {
    case OpenResult::Ok: return "a show file";
    case OpenResult::Empty: return "the file is empty";
    case OpenResult::NotAShowFile: return "not a show file";
    case OpenResult::NewerVersion: return "a show file of a newer version than this program reads";
    case OpenResult::DamagedHeader: return "the show file's header is damaged or cut short";
    case OpenResult::Count: break;
    }
    return "unknown result";
}

bool IsValidUniverse(const ShowUniverse& u)
{
    // An identifier with no NUL in its array measures 64 here and so fails the limit of 63.
    const size_t length = strnlen(u.identifier, sizeof u.identifier);
    switch (u.kind) {
    case UniverseKind::Sacn: return u.number >= 1 && u.number <= 63999 && length == 0;
    case UniverseKind::ArtNet: return u.number <= 32767 && length == 0;
    case UniverseKind::Interface:
        return u.number == 0 && length >= 1 && length <= kMaxIdentifierBytes &&
               IsWellFormedUtf8(reinterpret_cast<const uint8_t*>(u.identifier), length);
    }
    return false;
}

// This must agree with what EncodeHeader writes, which limits identifiers in the same way. One
// sACN universe gives 36 + 4 + 4 = 44 bytes, the least a header can have.
size_t HeaderBytes(const ShowUniverse* universes, size_t count)
{
    size_t n = layout::kUniverses + layout::kCrcBytes;
    for (size_t i = 0; i < count; ++i) n += layout::kEntryFixed + strnlen(universes[i].identifier, kMaxIdentifierBytes);
    return n;
}

// `out` must have room for HeaderBytes bytes. The version, length and universe count come from the
// constant and the arguments, not from the matching fields of `info`.
void EncodeHeader(const ShowInfo& info, const ShowUniverse* universes, size_t count, uint8_t* out)
{
    const size_t bytes = HeaderBytes(universes, count);
    std::memcpy(out + layout::kMagic, kMagic, sizeof kMagic);
    PutLe16(out + layout::kVersion, kVersion);
    PutLe16(out + layout::kFlags, info.flags);
    PutLe32(out + layout::kHeaderBytes, static_cast<uint32_t>(bytes));
    PutLe32(out + layout::kTickMicros, info.tickMicros);
    PutLe64(out + layout::kCreated, info.createdUnixMillis);
    PutLe32(out + layout::kKeyInterval, info.keyInterval);
    PutLe16(out + layout::kUniverseCount, static_cast<uint16_t>(count));
    PutLe16(out + layout::kReserved, 0);
    uint8_t* p = out + layout::kUniverses;
    for (size_t i = 0; i < count; ++i) {
        const size_t length = strnlen(universes[i].identifier, kMaxIdentifierBytes);
        p[0] = static_cast<uint8_t>(universes[i].kind);
        p[1] = static_cast<uint8_t>(length);
        PutLe16(p + 2, universes[i].number);
        std::memcpy(p + layout::kEntryFixed, universes[i].identifier, length);
        p += layout::kEntryFixed + length;
    }
    // The checksum goes last because it covers every byte before it, the length field included.
    PutLe32(p, Crc32(out, bytes - layout::kCrcBytes));
}

namespace {

// The header's length and checksum, laid out alike in every version.
bool FrameIntact(const uint8_t* data, size_t size, size_t* bytes)
{
    // The length field ends at byte 16, so fewer bytes cannot be asked for it.
    if (size < layout::kTickMicros) return false;
    const size_t n = GetLe32(data + layout::kHeaderBytes);
    // The length must cover the 16 common bytes and a checksum, and stay inside the data, before
    // it is used to find the checksum.
    if (n < layout::kTickMicros + layout::kCrcBytes || n > size) return false;
    *bytes = n;
    return Crc32(data, n - layout::kCrcBytes) == GetLe32(data + n - layout::kCrcBytes);
}

bool DecodeUniverses(const uint8_t* p, const uint8_t* end, ShowUniverse* out, size_t count)
{
    for (size_t i = 0; i < count; ++i) {
        if (static_cast<size_t>(end - p) < layout::kEntryFixed) return false;
        const size_t length = p[1];
        // The check above leaves at least four bytes, so this subtraction cannot wrap.
        if (length > kMaxIdentifierBytes || static_cast<size_t>(end - p) - layout::kEntryFixed < length) return false;
        ShowUniverse& u = out[i];
        u.kind = static_cast<UniverseKind>(p[0]);
        u.number = GetLe16(p + 2);
        std::memcpy(u.identifier, p + layout::kEntryFixed, length);
        u.identifier[length] = '\0';
        // An identifier holding a NUL would read back shorter than it was written.
        if (strnlen(u.identifier, sizeof u.identifier) != length || !IsValidUniverse(u)) return false;
        p += layout::kEntryFixed + length;
    }
    // The entries must fill the header exactly; bytes left over before the checksum make it
    // damaged.
    return p == end;
}

}  // namespace

// `info` and `universes` are written only on Ok, so a failed call leaves the caller's values as
// they were.
OpenResult DecodeHeader(const uint8_t* data, size_t size, ShowInfo* info, std::unique_ptr<ShowUniverse[]>* universes)
{
    if (size == 0) return OpenResult::Empty;
    // A file shorter than the signature is compared as far as it goes: three matching bytes give
    // DamagedHeader, not NotAShowFile.
    const size_t signature = size < sizeof kMagic ? size : sizeof kMagic;
    if (std::memcmp(data, kMagic, signature) != 0) return OpenResult::NotAShowFile;
    size_t bytes = 0;
    const bool intact = FrameIntact(data, size, &bytes);
    const uint16_t version = size >= layout::kFlags ? GetLe16(data + layout::kVersion) : 0;
    if (!intact || version == 0) return OpenResult::DamagedHeader;
    const uint16_t flags = GetLe16(data + layout::kFlags);
    // Tested only once the checksum holds, so a damaged version field is not taken for a newer
    // show. Flag 0x0001 is refused here, while 0x0100 passes and is kept in `info`.
    if (version > kVersion || (flags & kFlagsMustUnderstand) != 0) return OpenResult::NewerVersion;
    // These limits belong to version 1, so they come after the version test; a newer header may be
    // of another size.
    if (bytes < layout::kHeaderMin || bytes > layout::kHeaderMax) return OpenResult::DamagedHeader;

    ShowInfo read;
    read.version = version;
    read.flags = flags;
    read.tickMicros = GetLe32(data + layout::kTickMicros);
    read.createdUnixMillis = GetLe64(data + layout::kCreated);
    read.keyInterval = GetLe32(data + layout::kKeyInterval);
    read.universeCount = GetLe16(data + layout::kUniverseCount);
    read.headerBytes = bytes;
    if (read.tickMicros == 0 || read.tickMicros > 1000000 || read.keyInterval == 0 || read.universeCount == 0 ||
        read.universeCount > kMaxUniverses || GetLe16(data + layout::kReserved) != 0) {
        return OpenResult::DamagedHeader;
    }
    // The count was held to 1 to 4096 above, which bounds this allocation.
    std::unique_ptr<ShowUniverse[]> list(new ShowUniverse[read.universeCount]);
    if (!DecodeUniverses(data + layout::kUniverses, data + bytes - layout::kCrcBytes, list.get(), read.universeCount)) {
        return OpenResult::DamagedHeader;
    }
    *info = read;
    *universes = std::move(list);
    return OpenResult::Ok;
}

}  // namespace show
}  // namespace bridge
