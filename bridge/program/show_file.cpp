/*
 * Reads a show file whole into memory and names or matches the universes a show holds.
 */
#include "program/show_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace bridge {
namespace program {

// Bytes are appended to out, and those read before an error stay there. An empty file succeeds and
// adds nothing.
bool ReadShowFile(const std::string& path, std::vector<uint8_t>* out, std::string* error)
{
    std::FILE* in = std::fopen(path.c_str(), "rb");
    if (in == nullptr) {
        *error = std::strerror(errno);
        return false;
    }
    uint8_t buffer[1 << 16];
    size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) out->insert(out->end(), buffer, buffer + n);
    const bool failed = std::ferror(in) != 0;
    // Taken before fclose, which may change errno.
    if (failed) *error = std::strerror(errno);
    std::fclose(in);
    return !failed;
}

std::string ShowUniverseName(const show::ShowUniverse& u)
{
    if (u.kind == show::UniverseKind::Sacn) return "sACN " + std::to_string(u.number);
    if (u.kind == show::UniverseKind::ArtNet) return "Art-Net " + PortAddressText(u.number);
    return std::string("interface ") + u.identifier;
}

bool SameUniverse(const Mapping& m, const show::ShowUniverse& u)
{
    // A mapping is only ever sACN or Art-Net, so a show's interface universe matches none, and
    // sACN 1 differs from Art-Net 1.
    const show::UniverseKind kind =
        m.protocol == Protocol::Sacn ? show::UniverseKind::Sacn : show::UniverseKind::ArtNet;
    return u.kind == kind && u.number == m.universe;
}

}  // namespace program
}  // namespace bridge
