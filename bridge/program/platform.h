// What the bridge asks of the system beyond sockets: the network interface it
// uses (address, mask, hardware address), where it keeps its state and how
// its state and status files are written and read. One source file per
// system.
#pragma once
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <string>

#include "program/net.h"

namespace bridge {
namespace program {

struct LocalInterface {
    uint32_t ip = 0;  // host order
    uint32_t mask = 0;
    uint8_t mac[6] = {};
    std::string name;
};

// The network interface holding IPv4 address `ip` (host order); with 0, the
// first one up that is not loopback, else the loopback. False when none.
bool FindLocalInterface(uint32_t ip, LocalInterface* out);

// Makes a socket bound to a port take only the multicast groups joined on
// that socket (Linux hands every socket on the port the groups any socket
// joined; Windows already keeps them apart).
bool ReceiveOnlyJoinedGroups(asio::ip::udp::socket& socket, error_code* error);

// While one lives, the system's timers and sleeps wake within about a
// millisecond of their time: Windows otherwise rounds each wait up to its
// clock tick (15.6 ms), too coarse for a show's frames. Nothing on Linux,
// whose timers are that fine already.
class FineTimers {
public:
    FineTimers();
    ~FineTimers();
    FineTimers(const FineTimers&) = delete;
    FineTimers& operator=(const FineTimers&) = delete;
};

// The default state file: under the user's state folder.
std::string DefaultStatePath();

// Who may read a file the bridge writes.
enum class FileReaders {
    Owner,  // its owner alone
    Group,  // its owner and the owner's group
};

// Writes `text` as the new file `path`, which is made here or not at all: a
// file or a symbolic link already at the name (left by a crashed run,
// planted by another user) is neither written nor followed, and the write
// fails. Linux: mode 0600 (Owner) or 0640 (Group), less the umask; Windows:
// the folder's inherited access list. With `toDisk`, returns only once the
// system has the file on disk, so that a rename after it cannot leave an
// empty file behind a power cut. False with `why` (and nothing left at
// `path`) when it cannot.
bool WriteNewFile(const std::string& path, const std::string& text, FileReaders readers, bool toDisk, std::string* why);

// Puts the names in `folder` (a file renamed into it) on disk. Windows:
// nothing to do, a rename that makes a file is written through.
bool SyncFolder(const std::string& folder);

// Puts the file `from` in the place of `to` in one step, replacing it: a
// reader of `to` sees the old file or the new one, never a part, and a
// reader that has it open (through SharedReader) does not stop it.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

// Removes the file `path` (a link there, never its target).
bool RemoveFile(const std::string& path);

// A file open for reading that never stands in the way of its replacement
// or removal: it goes on reading the file it opened.
class SharedReader {
public:
    explicit SharedReader(const std::string& path);
    ~SharedReader();
    SharedReader(const SharedReader&) = delete;
    SharedReader& operator=(const SharedReader&) = delete;

    bool IsOpen() const { return handle_ != -1; }
    // Why it could not open or read, in the system's words.
    const std::string& Error() const { return error_; }
    // The rest of the file; false with Error() when it cannot.
    bool ReadAll(std::string* text);

private:
    // Up to `size` bytes into `buffer`: how many, 0 at the end, -1 with
    // Error() when it cannot.
    long ReadSome(char* buffer, size_t size);

    intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 as neither has
    std::string error_;
};

// A show file being recorded: made new (or, when asked, an existing regular
// file emptied), never through a symbolic link, and written only at its end,
// so that a recording stopped at any moment leaves every byte it wrote.
class AppendFile {
public:
    AppendFile() = default;
    ~AppendFile();
    AppendFile(const AppendFile&) = delete;
    AppendFile& operator=(const AppendFile&) = delete;

    // Makes `path` (Linux: mode 0644 less the umask). A name already taken
    // is refused (`*exists` set) unless `overwrite`, which empties a regular
    // file there but follows no link and opens nothing else (a device, a
    // FIFO). False with `why` when it cannot.
    bool Create(const std::string& path, bool overwrite, bool* exists, std::string* why);
    // Appends all of the bytes; false with `why` (the system's words) when
    // they could not all be written, and then the file is cut back to where
    // it was, so that it never ends in a part of what was asked.
    bool Append(const uint8_t* bytes, size_t size, std::string* why);
    void Close();

private:
    intptr_t handle_ = -1;  // a descriptor or a HANDLE; -1 as neither has
    uint64_t size_ = 0;     // bytes written whole
};

}  // namespace program
}  // namespace bridge
