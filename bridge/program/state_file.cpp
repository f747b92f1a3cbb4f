// Gets the bridge's sACN identity from its state file, or makes one when there is no file.
// LoadOrCreateCid is the way in: an existing file is parsed as TOML and its text goes through
// ParseCid; otherwise NewCid makes an identity and WriteStateFile stores it in the form CidText
// gives. CidText and ParseCid must agree on that form, or the next start refuses the file this one
// wrote. The define must stand before toml++ is included: with exceptions off, parse_file returns
// a result to be tested.
#define TOML_EXCEPTIONS 0
#include "program/state_file.h"

#include <toml++/toml.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

#include "program/file_replace.h"

namespace bridge {
namespace program {

namespace {

int HexValue(char c)
{
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

sacn::Cid NewCid()
{
    std::random_device random;
    sacn::Cid cid;
    for (size_t i = 0; i < sacn::kCidBytes; i += 4) {
        // One draw fills four bytes, so kCidBytes must be a multiple of 4, or the inner loop
        // writes past the array.
        const uint32_t r = random();
        for (size_t k = 0; k < 4; ++k) cid.bytes[i + k] = static_cast<uint8_t>(r >> (8 * k));
    }
    // The low four bits stay random: 0xAB becomes 0x4B.
    cid.bytes[6] = static_cast<uint8_t>((cid.bytes[6] & 0x0F) | 0x40);  // version 4
    cid.bytes[8] = static_cast<uint8_t>((cid.bytes[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    return cid;
}

// On disk before the bridge goes on, so that neither a crash nor a power
// cut leaves half a file or an empty one; its owner's alone, as it holds the
// bridge's identity.
bool WriteStateFile(const std::string& path, const sacn::Cid& cid, std::string* why)
{
    const std::string text =
        "# vexa bridge: this bridge's sACN identity, made once and kept\ncid = \"" + CidText(cid) + "\"\n";
    return ReplaceFileWithText(path, text, FileReaders::Owner, true, why);
}

}  // namespace

std::string CidText(const sacn::Cid& cid)
{
    char text[40];
    const uint8_t* b = cid.bytes;
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                  b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
    return text;
}

// Takes two digits at a time, in either case, with dashes let through only at 8, 13, 18 and 23.
// The length test makes all four dashes required: 32 bare digits fill the CID and are still
// refused. On false, `cid` may be partly overwritten.
bool ParseCid(const std::string& text, sacn::Cid* cid)
{
    size_t n = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '-' && (i == 8 || i == 13 || i == 18 || i == 23)) continue;
        const int high = HexValue(text[i]);
        const int low = i + 1 < text.size() ? HexValue(text[i + 1]) : -1;
        if (high < 0 || low < 0 || n == sacn::kCidBytes) return false;
        cid->bytes[n++] = static_cast<uint8_t>(high * 16 + low);
        ++i;
    }
    return n == sacn::kCidBytes && text.size() == 36;
}

bool LoadOrCreateCid(const std::string& path, sacn::Cid* cid, std::string* error, std::string* warning)
{
    std::error_code e;
    if (std::filesystem::exists(std::filesystem::u8path(path), e)) {
        toml::parse_result result = toml::parse_file(path);
        // A missing `cid` key gives an empty text, which ParseCid refuses, so it ends in the same
        // error as a file that does not parse.
        const std::string text = result ? result.table()["cid"].value_or(std::string()) : std::string();
        if (!result || !ParseCid(text, cid)) {
            *error = path + ": holds no cid = \"xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx\" (left alone; remove it or give "
                            "another --state file)";
            return false;
        }
        return true;
    }
    *cid = NewCid();
    // A failed write still returns true, so the caller has to look at `warning` as well as the
    // result.
    std::string why;
    if (!WriteStateFile(path, *cid, &why)) {
        *warning = "cannot keep the new sACN identity in " + path + " (" + why + "); it changes at the next start";
    }
    return true;
}

}  // namespace program
}  // namespace bridge
