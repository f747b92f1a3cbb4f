#include "program/status_file.h"

#include <chrono>
#include <exception>
#include <filesystem>

#include "program/file_replace.h"
#include "program/platform.h"

namespace bridge {
namespace program {

namespace fs = std::filesystem;

std::string StatusFilePath(const std::string& statePath)
{
    // Named after the state file: bridges with state files of their own
    // have status files of their own, even in one folder.
    const fs::path state = fs::u8path(statePath.empty() ? DefaultStatePath() : statePath);
    return (state.parent_path() / fs::u8path(state.filename().u8string() + ".status.json")).u8string();
}

bool CheckStatePath(const std::string& statePath, std::string* error)
{
    // The conversion to the system's form of a path throws for text that is
    // not UTF-8; every later use of these paths is then safe.
    try {
        const std::string status = StatusFilePath(statePath);
        (void)fs::u8path(status).native();
        return true;
    } catch (const std::exception& e) {
        *error = "'" + statePath + "' cannot be used as a path (" + e.what() + ")";
        return false;
    }
}

bool WriteStatusFile(const std::string& path, const std::string& json, std::string* error)
{
    // Readable by the owner's group too: `vexa bridge --status` may be run
    // by another user whom the folder lets in. Written every second and
    // worth nothing after a power cut: not pushed to disk.
    return ReplaceFileWithText(path, json + "\n", FileReaders::Group, false, error);
}

bool ReadStatusFile(const std::string& path, std::string* json, std::string* error)
{
    std::error_code e;
    const fs::path file = fs::u8path(path);
    const fs::file_time_type written = fs::last_write_time(file, e);
    if (e == std::errc::no_such_file_or_directory) {
        *error = "no bridge is running (no status file " + path + ")";
        return false;
    }
    // Any other reason (a folder this user may not enter) is no proof that
    // no bridge runs: it is named.
    if (e) {
        *error = "cannot read " + path + ": " + e.message();
        return false;
    }
    const double age = std::chrono::duration<double>(fs::file_time_type::clock::now() - written).count();
    if (age > kStatusStaleSeconds) {
        *error = "no bridge is running (its status file " + path + " was last written " +
                 std::to_string(static_cast<long long>(age)) + " s ago)";
        return false;
    }
    // Opened so that the bridge's next replace of the file does not fail
    // while this reads it.
    SharedReader in(path);
    if (!in.ReadAll(json)) {
        *error = "cannot read " + path + ": " + in.Error();
        return false;
    }
    while (!json->empty() && (json->back() == '\n' || json->back() == '\r')) json->pop_back();
    if (json->empty()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace program
}  // namespace bridge
