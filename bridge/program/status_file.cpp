#include "program/status_file.h"

#include <cerrno>
#include <chrono>
#include <exception>
#include <filesystem>
#include <fstream>
#include <sstream>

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
    std::error_code e;
    const fs::path file = fs::u8path(path);
    if (file.has_parent_path()) fs::create_directories(file.parent_path(), e);
    // A temporary name of this process's own: another process writing the
    // same status file (a second bridge started with the same state file)
    // never writes into it.
    const std::string temporary = path + "." + std::to_string(ProcessId()) + ".new";
    {
        std::ofstream out(fs::u8path(temporary), std::ios::binary | std::ios::trunc);
        out << json << "\n";
        if (!out.flush()) {
            *error = "cannot write " + temporary;
            return false;
        }
    }
    if (!ReplaceFileAtomically(temporary, path)) {
        *error = "cannot replace " + path;
        return false;
    }
    return true;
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
    errno = 0;
    std::ifstream in(file, std::ios::binary);
    if (!in.is_open()) {
        const std::error_code why(errno, std::generic_category());
        *error = "cannot read " + path + (errno != 0 ? ": " + why.message() : std::string());
        return false;
    }
    std::ostringstream text;
    text << in.rdbuf();
    *json = text.str();
    while (!json->empty() && (json->back() == '\n' || json->back() == '\r')) json->pop_back();
    if (!in || json->empty()) {
        *error = "cannot read " + path;
        return false;
    }
    return true;
}

}  // namespace program
}  // namespace bridge
