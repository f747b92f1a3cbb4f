#include "program/file_replace.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <random>
#include <system_error>

namespace bridge {
namespace program {

namespace {

// A random name beside `path`: no other writer of the same file (a second
// bridge given the same state file) takes it, nobody can plant anything at
// it beforehand, and a temporary file that a crashed run left behind never
// stands in the way of a later write.
std::string TemporaryBeside(const std::string& path)
{
    std::random_device random;
    const uint64_t r = (static_cast<uint64_t>(random()) << 32) | random();
    char suffix[24];
    std::snprintf(suffix, sizeof suffix, ".%016llx.new", static_cast<unsigned long long>(r));
    return path + suffix;
}

}  // namespace

bool ReplaceFileWithText(const std::string& path, const std::string& text, FileReaders readers, bool toDisk,
                         std::string* why)
{
    namespace fs = std::filesystem;
    std::error_code e;
    const fs::path file = fs::u8path(path);
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), e);
    if (e) {
        *why = "cannot make the folder of " + path + " (" + e.message() + ")";
        return false;
    }
    const std::string temporary = TemporaryBeside(path);
    if (!WriteNewFile(temporary, text, readers, toDisk, why)) return false;
    if (!ReplaceFileAtomically(temporary, path)) {
        RemoveFile(temporary);
        *why = "cannot put " + temporary + " in the place of " + path;
        return false;
    }
    if (toDisk) SyncFolder(file.parent_path().u8string());
    return true;
}

bool SharedReader::ReadAll(std::string* text)
{
    if (!IsOpen()) return false;
    text->clear();
    char buffer[4096];
    long n;
    while ((n = ReadSome(buffer, sizeof buffer)) > 0) text->append(buffer, static_cast<size_t>(n));
    return n == 0;
}

}  // namespace program
}  // namespace bridge
