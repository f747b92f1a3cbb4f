// The bridge's system questions on Linux: getifaddrs for addresses and
// hardware addresses, the XDG state folder, files made with O_EXCL.
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "program/datagram_batch.h"
#include "program/net.h"
#include "program/platform.h"

namespace bridge {
namespace program {

namespace {

uint32_t Ipv4Of(const sockaddr* a) { return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr); }

// getifaddrs lists an interface once for each of its addresses; the hardware address sits in the
// AF_PACKET entry, matched here by name. `mac` is left alone when there is none, so the caller
// clears it first.
void FindMac(const ifaddrs* list, const std::string& name, uint8_t* mac)
{
    for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_PACKET || name != i->ifa_name) continue;
        const auto* ll = reinterpret_cast<const sockaddr_ll*>(i->ifa_addr);
        // Other lengths do not fit the six bytes of `mac`, which then stays zero.
        if (ll->sll_halen == 6) std::memcpy(mac, ll->sll_addr, 6);
        return;
    }
}

std::string ErrorText(int error) { return std::error_code(error, std::generic_category()).message(); }

// write may take only part: of 10 bytes it takes 4, and the next turn offers the other 6 from
// offset 4. On false, errno holds the reason for the caller to report.
bool WriteAll(int fd, const std::string& text)
{
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;  // no byte taken and no reason given
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

}  // namespace

// The loopback is noted only when `ip` is 0, so an address that was asked for and not found gives
// false rather than a substitute.
bool FindLocalInterface(uint32_t ip, LocalInterface* out)
{
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    const ifaddrs* found = nullptr;
    const ifaddrs* loopback = nullptr;
    for (const ifaddrs* i = list; i != nullptr && found == nullptr; i = i->ifa_next) {
        if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET || (i->ifa_flags & IFF_UP) == 0) continue;
        if (ip != 0) {
            if (Ipv4Of(i->ifa_addr) == ip) found = i;
        } else if ((i->ifa_flags & IFF_LOOPBACK) != 0) {
            if (loopback == nullptr) loopback = i;
        } else {
            found = i;
        }
    }
    if (found == nullptr) found = loopback;
    if (found != nullptr) {
        out->ip = Ipv4Of(found->ifa_addr);
        // Without a netmask the interface counts as a network of one host, whose broadcast is its
        // own address.
        out->mask = found->ifa_netmask != nullptr ? Ipv4Of(found->ifa_netmask) : 0xFFFFFFFFu;
        out->name = found->ifa_name;
        // `out` may hold an earlier result, and FindMac may write nothing.
        std::memset(out->mac, 0, sizeof out->mac);
        FindMac(list, out->name, out->mac);
    }
    // `found` points into the list, so all that is needed has been copied by now; afterwards it is
    // only compared with null.
    freeifaddrs(list);
    return found != nullptr;
}

bool ReceiveOnlyJoinedGroups(asio::ip::udp::socket& socket, error_code* error)
{
    const int off = 0;
    if (setsockopt(socket.native_handle(), IPPROTO_IP, IP_MULTICAST_ALL, &off, sizeof off) == 0) return true;
    *error = error_code(errno, boost::system::system_category());
    return false;
}

// One recvmmsg, MSG_DONTWAIT: what is queued now, never a wait for more.
size_t ReceiveQueued(asio::ip::udp::socket& socket, DatagramBatch* batch, size_t count)
{
    // The arrays below have room for kCapacity entries and no more.
    count = std::min(count, DatagramBatch::kCapacity);
    std::array<iovec, DatagramBatch::kCapacity> parts;
    std::array<mmsghdr, DatagramBatch::kCapacity> messages;
    for (size_t i = 0; i < count; ++i) {
        parts[i].iov_base = batch->data[i].data();
        parts[i].iov_len = batch->data[i].size();
        // The array starts uninitialised; this clears the control and flag fields that are not set
        // below.
        messages[i] = mmsghdr{};
        messages[i].msg_hdr.msg_name = batch->from[i].data();
        // The whole capacity is offered, as the kernel needs to know how much room it has for the
        // sender's address. It puts the real length in the same field.
        messages[i].msg_hdr.msg_namelen = static_cast<socklen_t>(batch->from[i].capacity());
        messages[i].msg_hdr.msg_iov = &parts[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int taken =
        recvmmsg(socket.native_handle(), messages.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    // An empty queue (EAGAIN) and a real error both come back as 0 datagrams.
    if (taken <= 0) return 0;
    const size_t got = static_cast<size_t>(taken);
    for (size_t i = 0; i < got; ++i) {
        batch->size[i] = messages[i].msg_len;
        // Gives the endpoint the address length the kernel reported.
        batch->from[i].resize(messages[i].msg_hdr.msg_namelen);
    }
    return got;
}

FineTimers::FineTimers() = default;
FineTimers::~FineTimers() = default;

std::string DefaultStatePath()
{
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative path is passed over in favour of HOME. With /data/state the file is
    // /data/state/vexa/bridge-state.toml.
    if (state != nullptr && state[0] == '/') return std::string(state) + "/vexa/bridge-state.toml";
    const char* home = std::getenv("HOME");
    return std::string(home != nullptr ? home : ".") + "/.local/state/vexa/bridge-state.toml";
}

bool WriteNewFile(const std::string& path, const std::string& text, FileReaders readers, bool toDisk, std::string* why)
{
    // O_EXCL refuses any name that is taken, a symbolic link too; O_NOFOLLOW
    // says the same once more.
    const mode_t mode = readers == FileReaders::Owner ? 0600 : 0640;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
        *why = "cannot make " + path + " (" + ErrorText(errno) + ")";
        return false;
    }
    // The fsync runs only after a whole write, so errno belongs to the first step that failed.
    bool ok = WriteAll(fd, text) && (!toDisk || fsync(fd) == 0);
    // Kept at once, because close and unlink may change errno.
    int error = errno;
    // close can report a write error that came late; it counts only when no earlier one is already
    // held.
    if (close(fd) != 0 && ok) {
        ok = false;
        error = errno;
    }
    if (!ok) {
        // O_EXCL proved that this call made the file, so removing it takes nobody else's. The
        // early return above must not unlink, as the name may be another's.
        unlink(path.c_str());
        *why = "cannot write " + path + " (" + ErrorText(error) + ")";
    }
    return ok;
}

// Syncing a file does not cover its name, which is in the folder; call this after the rename. An
// empty `folder` is the current one.
bool SyncFolder(const std::string& folder)
{
    const int fd = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return false;
    const bool ok = fsync(fd) == 0;
    close(fd);
    return ok;
}

bool ReplaceFileAtomically(const std::string& from, const std::string& to)
{
    // rename works within one file system only, so `from` has to be made on the same one as `to`.
    return std::rename(from.c_str(), to.c_str()) == 0;
}

bool RemoveFile(const std::string& path) { return unlink(path.c_str()) == 0; }

SharedReader::SharedReader(const std::string& path)
{
    // A rename over the file or its removal leaves this descriptor's file
    // as it is.
    handle_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    // A failed open gives -1, the very value IsOpen tests for.
    if (handle_ < 0) error_ = ErrorText(errno);
}

SharedReader::~SharedReader()
{
    if (IsOpen()) close(static_cast<int>(handle_));
}

long SharedReader::ReadSome(char* buffer, size_t size)
{
    for (;;) {
        const ssize_t n = read(static_cast<int>(handle_), buffer, size);
        if (n >= 0) return static_cast<long>(n);
        // A signal came before any byte was read; that is no error, so the read is tried again.
        if (errno == EINTR) continue;
        error_ = ErrorText(errno);
        return -1;
    }
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Create(const std::string& path, bool overwrite, bool* exists, std::string* why)
{
    // The object can be used again: an earlier file is closed first, and a failed Create leaves
    // nothing open.
    Close();
    *exists = false;
    // O_EXCL refuses any name that is taken, a link too. To overwrite, the
    // name is opened without O_TRUNC and O_NONBLOCK (a FIFO would wait for a
    // reader), and emptied only once it proves a regular file.
    int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC | O_APPEND;
    // O_CREAT stays in both cases, so overwriting a file that does not exist makes it.
    flags |= overwrite ? O_NONBLOCK : O_EXCL;
    const int fd = open(path.c_str(), flags, 0644);
    if (fd < 0) {
        const int error = errno;
        *exists = error == EEXIST;
        *why = ErrorText(error);
        // A FIFO without a reader refuses the open (ENXIO), a link ELOOP:
        // said as what they are.
        struct stat there {};
        // lstat looks at the link itself, where stat would describe its target.
        if (lstat(path.c_str(), &there) == 0 && !S_ISREG(there.st_mode)) {
            *exists = true;
            *why = S_ISLNK(there.st_mode) ? "it is a symbolic link" : "it is not a regular file";
        }
        return false;
    }
    struct stat st {};
    // A device, or a FIFO that has a reader, does open. The check is on the descriptor, so it
    // holds for what was really opened, even if the name has changed since.
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        *exists = true;
        *why = "it is not a regular file";
        return false;
    }
    // F_SETFL replaces the status flags: O_NONBLOCK goes, now that the file is known to be
    // regular, and O_APPEND must be named again to stay.
    if (overwrite && (ftruncate(fd, 0) != 0 || fcntl(fd, F_SETFL, O_APPEND) != 0)) {
        *why = ErrorText(errno);
        close(fd);
        return false;
    }
    // Only here does the object own the descriptor; each failure above closes it itself.
    handle_ = fd;
    size_ = 0;
    return true;
}

// size_ moves on only after a whole append, so it marks where to cut back. With size_ 100 and 25
// of 40 bytes written when the disk fills, the file is cut to 100, and O_APPEND puts the next
// write there.
bool AppendFile::Append(const uint8_t* bytes, size_t size, std::string* why)
{
    if (handle_ < 0) {
        *why = "the file is not open";
        return false;
    }
    const int fd = static_cast<int>(handle_);
    size_t done = 0;
    while (done < size) {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n > 0) {
            done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        *why = n == 0 ? std::string("nothing written") : ErrorText(errno);
        // What was written of the bytes is of no use: the file ends at the
        // last whole write again (nothing lost if that cut fails too).
        const int cut = done != 0 ? ftruncate(fd, static_cast<off_t>(size_)) : 0;
        static_cast<void>(cut);
        return false;
    }
    size_ += size;
    return true;
}

// May be called repeatedly: the handle is reset, so the destructor does not close a descriptor
// twice.
void AppendFile::Close()
{
    if (handle_ >= 0) close(static_cast<int>(handle_));
    handle_ = -1;
}

}  // namespace program
}  // namespace bridge
