// The bridge's system questions on Windows: GetAdaptersAddresses for
// addresses and hardware addresses, the local application data folder.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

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

bool ReceiveOnlyJoinedGroups(asio::ip::udp::socket& /*socket*/, asio::error_code* /*error*/) { return true; }

std::string DefaultStatePath()
{
    // Read in UTF-16 and given as UTF-8, the program's form of paths: the
    // ANSI form of a folder outside the ANSI code page is no path at all.
    const wchar_t* local = _wgetenv(L"LOCALAPPDATA");
    // Without LOCALAPPDATA the path is relative to the working directory.
    const std::filesystem::path folder(local != nullptr ? local : L".");
    return (folder / L"vexa" / L"bridge-state.toml").u8string();
}

bool WriteFileToDisk(const std::string& path, const std::string& text, std::string* why)
{
    // Paths travel through the program as UTF-8; the wide form lets CreateFileW open names outside
    // the ANSI code page.
    const std::wstring name = std::filesystem::u8path(path).wstring();
    const HANDLE file =
        CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Each later step runs only while `ok` holds, so an invalid handle is never written to or
    // flushed.
    bool ok = file != INVALID_HANDLE_VALUE;
    DWORD written = 0;
    ok = ok && WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0 &&
         written == text.size();
    // WriteFile may leave the data in the system's cache; the flush is what puts it on disk before
    // the caller renames the file.
    ok = ok && FlushFileBuffers(file) != 0;
    // Read before CloseHandle, which could replace the error code of the step that failed.
    const DWORD error = GetLastError();
    if (file != INVALID_HANDLE_VALUE && CloseHandle(file) == 0) ok = false;
    if (!ok) *why = "cannot write " + path + " (Windows error " + std::to_string(error) + ")";
    return ok;
}

bool SyncFolder(const std::string& /*folder*/) { return true; }

unsigned long ProcessId() { return GetCurrentProcessId(); }

bool ReplaceFileAtomically(const std::string& from, const std::string& to)
{
    // rename() does not replace an existing file here; MoveFileEx does.
    const std::wstring a = std::filesystem::u8path(from).wstring();
    const std::wstring b = std::filesystem::u8path(to).wstring();
    // The write-through flag makes the call return only after the move is on disk, which is why
    // SyncFolder has nothing to do here. Copying is not allowed by the flags, so a move to another
    // volume fails.
    return MoveFileExW(a.c_str(), b.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

}  // namespace program
}  // namespace bridge
