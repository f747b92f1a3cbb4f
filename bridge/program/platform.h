// What the bridge asks of the system beyond sockets: the network interface it
// uses (address, mask, hardware address) and where it keeps its state. One
// source file per system.
#pragma once
#include <asio/ip/udp.hpp>
#include <cstdint>
#include <string>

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
bool ReceiveOnlyJoinedGroups(asio::ip::udp::socket& socket, asio::error_code* error);

// The default state file: under the user's state folder.
std::string DefaultStatePath();

// Writes `text` as the file `path` (made, or emptied first) and returns only
// once the system has it on disk, so that a rename after it cannot leave an
// empty file behind a power cut. False with `why` when it cannot.
bool WriteFileToDisk(const std::string& path, const std::string& text, std::string* why);

// Puts the names in `folder` (a file renamed into it) on disk. Windows: the
// rename itself is written through, nothing to do.
bool SyncFolder(const std::string& folder);

// This process's identifier, for names no other process uses.
unsigned long ProcessId();

// Puts the file `from` in the place of `to` in one step, replacing it: a
// reader of `to` sees the old file or the new one, never a part.
bool ReplaceFileAtomically(const std::string& from, const std::string& to);

}  // namespace program
}  // namespace bridge
