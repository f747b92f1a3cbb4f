/*
 * Keeps snapshots as files in a folder, one per name. ReadSnapshotFile and WriteSnapshotFile check
 * the name before building a path from it, and convert between the file's text and show::Snapshot.
 * SaveSnapshot builds a snapshot from an interface's frame and writes it through
 * WriteSnapshotFile; ListSnapshots reads each candidate through ReadSnapshotFile, so a listed
 * error is the one a direct read would give.
 */
#include "program/snapshot_store.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "program/file_replace.h"
#include "program/platform.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace program {

namespace {

// A snapshot is about 2 KB; a bigger file is no snapshot of ours and is not
// read into memory.
constexpr uintmax_t kMaxSnapshotBytes = 64 * 1024;

std::string ErrorOf(const show::SnapshotError& e)
{
    return e.line == 0 ? e.message : "line " + std::to_string(e.line) + ": " + e.message;
}

}  // namespace

std::string StateFolder(const std::string& statePath)
{
    const std::filesystem::path state = std::filesystem::u8path(statePath.empty() ? DefaultStatePath() : statePath);
    const std::filesystem::path folder = state.parent_path();
    // A bare file name such as `state.json` has no parent path; its folder is the current
    // directory, written as `.`.
    return folder.empty() ? std::string(".") : folder.u8string();
}

std::string SnapshotPath(const std::string& folder, const std::string& name)
{
    const std::string file = show::SnapshotFileName(name);
    // An empty result means the name gave no file name. Joining it anyway would yield the folder's
    // own path.
    if (file.empty()) return std::string();
    return (std::filesystem::u8path(folder) / std::filesystem::u8path(file)).u8string();
}

bool ReadSnapshotFile(const std::string& folder, const std::string& name, show::Snapshot* out, std::string* error)
{
    if (const char* problem = show::SnapshotNameProblem(name)) {
        *error = "'" + name + "' is not a snapshot's name (" + problem + ")";
        return false;
    }
    const std::string path = SnapshotPath(folder, name);
    std::error_code e;
    // The size is asked for before opening, which also reports a missing file with the system's
    // message.
    const uintmax_t size = std::filesystem::file_size(std::filesystem::u8path(path), e);
    if (e) {
        *error = path + ": " + e.message();
        return false;
    }
    // Exactly 65536 bytes are still accepted.
    if (size > kMaxSnapshotBytes) {
        *error = path + ": larger than 64 KiB, not a snapshot";
        return false;
    }
    SharedReader reader(path);
    std::string text;
    if (!reader.IsOpen() || !reader.ReadAll(&text)) {
        *error = path + ": " + reader.Error();
        return false;
    }
    show::SnapshotError why;
    if (!show::ReadSnapshot(text, out, &why)) {
        *error = path + ": " + ErrorOf(why);
        return false;
    }
    return true;
}

bool WriteSnapshotFile(const std::string& folder, const std::string& name, const show::Snapshot& snapshot,
                       std::string* error)
{
    if (const char* problem = show::SnapshotNameProblem(name)) {
        *error = "'" + name + "' is not a snapshot's name (" + problem + ")";
        return false;
    }
    std::string text;
    show::SnapshotError why;
    // The text is complete before the file is touched, so a snapshot that cannot be written out
    // leaves an existing file of that name as it was.
    if (!show::WriteSnapshot(snapshot, &text, &why)) {
        *error = ErrorOf(why);
        return false;
    }
    const std::string path = SnapshotPath(folder, name);
    std::string fault;
    if (!ReplaceFileWithText(path, text, FileReaders::Group, true, &fault)) {
        *error = path + ": " + fault;
        return false;
    }
    return true;
}

bool SaveSnapshot(const std::string& folder, const std::string& name, const std::string& id, const Frame& frame,
                  int64_t unixSeconds, std::string* error)
{
    // A frame of size 0 holds no levels, so there is nothing to save.
    if (frame.size == 0) {
        *error = "interface " + id + " has been sent nothing yet";
        return false;
    }
    show::Snapshot snapshot;
    // An identifier the file cannot name (a space, a `#`) is left out.
    snapshot.interfaceId = id;
    snapshot.hasTaken = true;
    snapshot.taken = unixSeconds;
    snapshot.frame = frame;
    std::string text;
    show::SnapshotError why;
    // A trial run whose text is thrown away. If it fails, the identifier is dropped and
    // WriteSnapshotFile tries again; a failure with another cause comes up again there and is
    // reported.
    if (!show::WriteSnapshot(snapshot, &text, &why)) snapshot.interfaceId.clear();
    return WriteSnapshotFile(folder, name, snapshot, error);
}

std::vector<SnapshotEntry> ListSnapshots(const std::string& folder)
{
    std::vector<SnapshotEntry> all;
    std::error_code e;
    const std::string extension(show::kSnapshotFileExtension);
    // The error_code forms do not throw for a folder that cannot be opened: the list is then
    // empty. An error while advancing ends the loop with the entries found so far.
    for (std::filesystem::directory_iterator it(std::filesystem::u8path(folder), e), end; !e && it != end;
         it.increment(e)) {
        const std::string file = it->path().filename().u8string();
        // `<=` also skips a file named by the extension alone, which would leave an empty name.
        if (file.size() <= extension.size() ||
            file.compare(file.size() - extension.size(), extension.size(), extension) != 0) {
            continue;
        }
        SnapshotEntry entry;
        entry.name = file.substr(0, file.size() - extension.size());
        if (!show::IsSnapshotName(entry.name)) continue;
        show::Snapshot snapshot;
        // A file that fails to read is still listed, with `error` set and the other fields at
        // their defaults, so one damaged snapshot does not hide itself or the rest.
        if (ReadSnapshotFile(folder, entry.name, &snapshot, &entry.error)) {
            entry.interfaceId = snapshot.interfaceId;
            entry.hasTaken = snapshot.hasTaken;
            entry.taken = snapshot.taken;
        }
        all.push_back(std::move(entry));
    }
    // Directory order is unspecified, so the names are sorted, by bytes: `Zoo` comes before
    // `alpha`.
    std::sort(all.begin(), all.end(), [](const SnapshotEntry& a, const SnapshotEntry& b) { return a.name < b.name; });
    return all;
}

}  // namespace program
}  // namespace bridge
