// Devices at device paths, for the cross-process mode. Wine resolves a device
// path (\\?\ROOT#...#{class}) first in the prefix's dosdevices folder (where
// the in-process tests plug a device file) and then in the object manager,
// where a link can lead to a pipe but not to a file. A linked device is a pipe
// that is always ready for one more connection, reached through a link named
// like the device path; it leaves nothing in the prefix and ends with the
// process.
#include <windows.h>
#include <winternl.h>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "cross_process.h"
#include "simwinusb_state.h"

namespace simwinusb {

namespace {

using CreateLinkFn = NTSTATUS(NTAPI*)(PHANDLE, ACCESS_MASK, POBJECT_ATTRIBUTES, PUNICODE_STRING);
using QueryObjectFn = NTSTATUS(NTAPI*)(HANDLE, OBJECT_INFORMATION_CLASS, PVOID, ULONG, PULONG);
constexpr ACCESS_MASK kLinkAllAccess = 0xF0001;
constexpr OBJECT_INFORMATION_CLASS kObjectNameInformation = static_cast<OBJECT_INFORMATION_CLASS>(1);

template <typename Fn>
Fn Ntdll(const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

struct Links {
    std::mutex mutex;
    std::map<const Device*, HANDLE> handles;
    unsigned lastPipe = 0;
};

Links& L()
{
    static Links* links = new Links();  // never destroyed, like the rest of the state
    return *links;
}

HANDLE NewInstance(const std::wstring& pipe)
{
    return CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT, PIPE_UNLIMITED_INSTANCES, 0,
                            0, 0, nullptr);
}

struct Listener {
    std::wstring pipe;
    HANDLE instance;
};

// Waits for each connection and lays out the next instance at once, so that
// the device path opens again after every close. Connected instances stay
// open: the host's handle must keep its name for as long as it is used.
DWORD WINAPI Listen(void* parameter)
{
    auto* listener = static_cast<Listener*>(parameter);
    for (HANDLE instance = listener->instance; instance != INVALID_HANDLE_VALUE;) {
        if (!ConnectNamedPipe(instance, nullptr) && GetLastError() != ERROR_PIPE_CONNECTED) break;
        instance = NewInstance(listener->pipe);
    }
    delete listener;
    return 0;
}

HANDLE CreateLink(const std::wstring& devicePath, const std::wstring& target)
{
    auto create = Ntdll<CreateLinkFn>("NtCreateSymbolicLinkObject");
    if (create == nullptr || devicePath.compare(0, 4, L"\\\\?\\") != 0) return nullptr;
    const std::wstring name = L"\\??\\" + devicePath.substr(4);
    UNICODE_STRING linkName{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                            const_cast<wchar_t*>(name.c_str())};
    UNICODE_STRING linkTarget{static_cast<USHORT>(target.size() * 2), static_cast<USHORT>(target.size() * 2),
                              const_cast<wchar_t*>(target.c_str())};
    OBJECT_ATTRIBUTES attributes;
    InitializeObjectAttributes(&attributes, &linkName, OBJ_CASE_INSENSITIVE, nullptr, nullptr);
    HANDLE link = nullptr;
    return create(&link, kLinkAllAccess, &attributes, &linkTarget) == 0 ? link : nullptr;
}

}  // namespace

int PlugLinked(const wchar_t* devicePath)
{
    if (devicePath == nullptr) return 0;
    unsigned serial;
    {
        std::lock_guard<std::mutex> guard(L().mutex);
        serial = ++L().lastPipe;
    }
    const std::wstring name = L"vexasim-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(serial);
    const std::wstring pipe = L"\\\\.\\pipe\\" + name;
    const std::wstring target = L"\\Device\\NamedPipe\\" + name;
    // The first instance exists before the path does: an open right after
    // the plug finds it.
    HANDLE first = NewInstance(pipe);
    if (first == INVALID_HANDLE_VALUE) return 0;
    HANDLE link = CreateLink(devicePath, target);
    if (link == nullptr) {
        CloseHandle(first);
        return 0;
    }
    const int number = AddDevice(devicePath, target);
    if (number == 0) {
        CloseHandle(link);
        CloseHandle(first);
        return 0;
    }
    {
        std::lock_guard<std::mutex> guard(L().mutex);
        L().handles[FindDevice(number).get()] = link;
    }
    HANDLE thread = CreateThread(nullptr, 0, Listen, new Listener{pipe, first}, 0, nullptr);
    if (thread != nullptr) CloseHandle(thread);
    return number;
}

std::wstring ObjectNameOf(HANDLE handle)
{
    auto query = Ntdll<QueryObjectFn>("NtQueryObject");
    if (query == nullptr) return std::wstring();
    alignas(8) BYTE buffer[2048];
    ULONG length = 0;
    if (query(handle, kObjectNameInformation, buffer, sizeof buffer, &length) != 0) return std::wstring();
    const auto* name = reinterpret_cast<const UNICODE_STRING*>(buffer);
    if (name->Buffer == nullptr) return std::wstring();
    return std::wstring(name->Buffer, name->Length / sizeof(wchar_t));
}

bool Unlink(Device& device)
{
    HANDLE link = nullptr;
    {
        std::lock_guard<std::mutex> guard(L().mutex);
        auto it = L().handles.find(&device);
        if (it == L().handles.end()) return false;
        link = it->second;
        L().handles.erase(it);
    }
    // The link lives as long as a handle to it does.
    CloseHandle(link);
    return true;
}

}  // namespace simwinusb
