// The bridge's system questions on Windows: GetAdaptersAddresses for
// addresses and hardware addresses, the local application data folder,
// files made with CREATE_NEW and replaced with ReplaceFile.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <mmsystem.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "program/datagram_batch.h"
#include "program/net.h"
#include "program/platform.h"

namespace bridge {
namespace program {

namespace {

uint32_t Ipv4Of(const SOCKADDR* a) { return ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr); }

// Builds the mask from a prefix length: 24 gives 0xFFFFFF00. Prefix 0 is handled apart because
// shifting a 32-bit value by 32 is undefined, and lengths above 32 count as 32.
uint32_t MaskOf(unsigned prefix) { return prefix == 0 ? 0 : 0xFFFFFFFFu << (32 - (prefix > 32 ? 32 : prefix)); }

void Fill(const IP_ADAPTER_ADDRESSES* adapter, const IP_ADAPTER_UNICAST_ADDRESS* address, LocalInterface* out)
{
    out->ip = Ipv4Of(address->Address.lpSockaddr);
    out->mask = MaskOf(address->OnLinkPrefixLength);
    // A hardware address of another length than 6 leaves the field all zero.
    std::memset(out->mac, 0, sizeof out->mac);
    if (adapter->PhysicalAddressLength == 6) std::memcpy(out->mac, adapter->PhysicalAddress, 6);
    out->name = adapter->AdapterName;
}

}  // namespace

bool FindLocalInterface(uint32_t ip, LocalInterface* out)
{
    ULONG size = 16 * 1024;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // On overflow the call puts the size it needs in `size`, and the next turn allocates that
    // much. The list can grow between two calls, hence more than one retry; `result` starts as
    // overflow so that the first turn runs.
    for (int attempt = 0; attempt < 3 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.resize(size);
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    bool haveLoopback = false;
    LocalInterface loopback;
    // The entries and the addresses they point to all lie inside `buffer`, so Fill copies out what
    // is kept before the function returns.
    for (auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()); a != nullptr; a = a->Next) {
        if (a->OperStatus != IfOperStatusUp) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* u = a->FirstUnicastAddress; u != nullptr; u = u->Next) {
            if (u->Address.lpSockaddr->sa_family != AF_INET) continue;
            const bool isLoopback = a->IfType == IF_TYPE_SOFTWARE_LOOPBACK;
            // A given address must match exactly, and loopback addresses count too; with 0, the
            // first address on an adapter that is not loopback wins.
            if (ip != 0 ? Ipv4Of(u->Address.lpSockaddr) == ip : !isLoopback) {
                Fill(a, u, out);
                return true;
            }
            // Keeps the first loopback as a fallback while the later adapters are still searched.
            // With a nonzero `ip` it is never filled, so an unknown address gives false.
            if (ip == 0 && isLoopback && !haveLoopback) {
                Fill(a, u, &loopback);
                haveLoopback = true;
            }
        }
    }
    if (haveLoopback) *out = loopback;
    return haveLoopback;
}

bool ReceiveOnlyJoinedGroups(asio::ip::udp::socket& /*socket*/, error_code* /*error*/) { return true; }

// One receive a datagram while one is queued, as the receive loops took them
// before batches.
size_t ReceiveQueued(asio::ip::udp::socket& socket, DatagramBatch* batch, size_t count)
{
    count = count < DatagramBatch::kCapacity ? count : DatagramBatch::kCapacity;
    size_t taken = 0;
    error_code e;
    while (taken < count && socket.available(e) > 0 && !e) {
        batch->size[taken] = socket.receive_from(asio::buffer(batch->data[taken]), batch->from[taken], 0, e);
        if (e) break;
        ++taken;
    }
    return taken;
}

FineTimers::FineTimers() { timeBeginPeriod(1); }
FineTimers::~FineTimers() { timeEndPeriod(1); }

std::string DefaultStatePath()
{
    // Read in UTF-16 and given as UTF-8, the program's form of paths: the
    // ANSI form of a folder outside the ANSI code page is no path at all.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // Without LOCALAPPDATA the path is relative to the working directory.
    const std::filesystem::path folder(local != nullptr ? local : L".");
    return (folder / L"vexa" / L"bridge-state.toml").u8string();
}

bool WriteNewFile(const std::string& path, const std::string& text, FileReaders /*readers*/, bool toDisk,
                  std::string* why)
{
    // CREATE_NEW refuses any name that is taken, a symbolic link too (and
    // FILE_FLAG_OPEN_REPARSE_POINT would open the link, never its target).
    // Who may read the file: the folder's inherited access list, which for
    // the default folder (the user's local application data) is the user
    // alone, with the system and the administrators.
    const std::wstring name = std::filesystem::u8path(path).wstring();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        *why = "cannot make " + path + " (Windows error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD written = 0;
    bool ok =
        WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 && written == text.size();
    ok = ok && (!toDisk || FlushFileBuffers(file) != 0);
    const DWORD error = GetLastError();
    if (CloseHandle(file) == 0) ok = false;
    if (!ok) {
        DeleteFileW(name.c_str());
        *why = "cannot write " + path + " (Windows error " + std::to_string(error) + ")";
    }
    return ok;
}

bool SyncFolder(const std::string& /*folder*/) { return true; }

bool ReplaceFileAtomically(const std::string& from, const std::string& to)
{
    const std::wstring a = std::filesystem::u8path(from).wstring();
    const std::wstring b = std::filesystem::u8path(to).wstring();
    // MoveFileEx fails on a file that another process has open, even one
    // that shares it for deletion; ReplaceFile replaces such a file. It
    // needs a file to replace: the first time, MoveFileEx puts the file in
    // place (rename() replaces nothing here), written through. A replace is
    // not written through: the files that must reach the disk (the state
    // file) are made where none was.
    const DWORD flags = REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS;
    if (ReplaceFileW(b.c_str(), a.c_str(), nullptr, flags, nullptr, nullptr) != 0) return true;
    if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

bool RemoveFile(const std::string& path) { return DeleteFileW(std::filesystem::u8path(path).wstring().c_str()) != 0; }

SharedReader::SharedReader(const std::string& path)
{
    // Shared for deletion: the writer's ReplaceFile (and the bridge's
    // removal at its end) must not fail while this is open; for reading and
    // writing, as the C library shares the files it opens.
    const std::wstring name = std::filesystem::u8path(path).wstring();
    const HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    handle_ = reinterpret_cast<intptr_t>(file);
    if (file == INVALID_HANDLE_VALUE) error_ = "Windows error " + std::to_string(GetLastError());
}

SharedReader::~SharedReader()
{
    if (IsOpen()) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

long SharedReader::ReadSome(char* buffer, size_t size)
{
    DWORD n = 0;
    if (ReadFile(reinterpret_cast<HANDLE>(handle_), buffer, static_cast<DWORD>(size), &n, nullptr) != 0) {
        return static_cast<long>(n);
    }
    error_ = "Windows error " + std::to_string(GetLastError());
    return -1;
}

AppendFile::~AppendFile() { Close(); }

bool AppendFile::Create(const std::string& path, bool overwrite, bool* exists, std::string* why)
{
    Close();
    *exists = false;
    // CREATE_NEW refuses any name that is taken, a link too; to overwrite,
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself (refused below as no
    // plain file), never its target.
    const std::wstring name = std::filesystem::u8path(path).wstring();
    const HANDLE file = CreateFileW(name.c_str(), FILE_APPEND_DATA | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    overwrite ? OPEN_ALWAYS : CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        *exists = error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS;
        *why = "Windows error " + std::to_string(error);
        return false;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    const bool plain = GetFileType(file) == FILE_TYPE_DISK && GetFileInformationByHandle(file, &info) != 0 &&
                       (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) == 0;
    if (!plain) {
        CloseHandle(file);
        *exists = true;
        *why = "it is not a regular file";
        return false;
    }
    if (overwrite && SetEndOfFile(file) == 0) {
        *why = "Windows error " + std::to_string(GetLastError());
        CloseHandle(file);
        return false;
    }
    handle_ = reinterpret_cast<intptr_t>(file);
    size_ = 0;
    return true;
}

bool AppendFile::Append(const uint8_t* bytes, size_t size, std::string* why)
{
    if (handle_ == -1) {
        *why = "the file is not open";
        return false;
    }
    const HANDLE file = reinterpret_cast<HANDLE>(handle_);
    DWORD written = 0;
    if (WriteFile(file, bytes, static_cast<DWORD>(size), &written, nullptr) != 0 && written == size) {
        size_ += size;
        return true;
    }
    *why = "Windows error " + std::to_string(GetLastError());
    // The file ends at the last whole write again.
    LARGE_INTEGER at;
    at.QuadPart = static_cast<LONGLONG>(size_);
    if (SetFilePointerEx(file, at, nullptr, FILE_BEGIN) != 0) SetEndOfFile(file);
    return false;
}

void AppendFile::Close()
{
    if (handle_ != -1) CloseHandle(reinterpret_cast<HANDLE>(handle_));
    handle_ = -1;
}

}  // namespace program
}  // namespace bridge
