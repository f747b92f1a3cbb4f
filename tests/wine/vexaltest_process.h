// VexaLTest.exe as a test or a tool drives it: started with extra
// environment variables, its windows found by process (so that two copies
// running side by side never meet), clicked and closed by posted messages.
#pragma once
#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "common/wait.h"

namespace winetest {

using Environment = std::vector<std::pair<std::wstring, std::wstring>>;

// Polls every 10 ms until done() holds or limitMs has passed; true when it held.
template <typename Done>
bool PollUntil(Done done, int limitMs)
{
    return ::WaitUntil(done, limitMs, 10);
}

// A path as Windows programs name it; a Unix path (as CMake writes it) is
// translated by Wine's own function.
inline std::wstring WindowsPath(const std::string& path)
{
    using ToDosFn = wchar_t*(CDECL*)(const char*);
    if (!path.empty() && path[0] == '/') {
        const auto toDos = reinterpret_cast<ToDosFn>(
            reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
        if (toDos != nullptr) {
            if (wchar_t* dos = toDos(path.c_str())) {
                std::wstring result(dos);
                HeapFree(GetProcessHeap(), 0, dos);
                return result;
            }
        }
    }
    return std::wstring(path.begin(), path.end());
}

// This process's environment with `extra` set on top.
inline std::vector<wchar_t> EnvironmentBlock(const Environment& extra)
{
    std::vector<wchar_t> block;
    wchar_t* current = GetEnvironmentStringsW();
    for (const wchar_t* entry = current; entry != nullptr && *entry != L'\0'; entry += wcslen(entry) + 1) {
        bool replaced = false;
        for (const auto& variable : extra) {
            const std::wstring prefix = variable.first + L"=";
            replaced = replaced || _wcsnicmp(entry, prefix.c_str(), prefix.size()) == 0;
        }
        if (!replaced) block.insert(block.end(), entry, entry + wcslen(entry) + 1);
    }
    if (current != nullptr) FreeEnvironmentStringsW(current);
    for (const auto& variable : extra) {
        const std::wstring entry = variable.first + L"=" + variable.second;
        block.insert(block.end(), entry.begin(), entry.end());
        block.push_back(L'\0');
    }
    block.push_back(L'\0');
    return block;
}

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess()
    {
        if (info_.hProcess == nullptr) return;
        // A child left running would keep its window and device until the
        // prefix's server ends.
        if (WaitForSingleObject(info_.hProcess, 0) == WAIT_TIMEOUT) {
            TerminateProcess(info_.hProcess, 1);
            WaitForSingleObject(info_.hProcess, 5000);
        }
        CloseHandle(info_.hProcess);
        CloseHandle(info_.hThread);
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Start(const std::wstring& exe, const Environment& extra)
    {
        std::vector<wchar_t> environment = EnvironmentBlock(extra);
        std::wstring commandLine = L"\"" + exe + L"\"";
        STARTUPINFOW startup{};
        startup.cb = sizeof startup;
        return CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                              environment.data(), nullptr, &startup, &info_) != FALSE;
    }

    // A top-level window of this process with the class and, unless null,
    // the title; null when there is none.
    HWND FindWindowOf(const char* className, const char* title) const
    {
        Search search{info_.dwProcessId, className, title, nullptr};
        EnumWindows(&Match, reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    HWND WaitForWindow(const char* className, const char* title, int limitMs) const
    {
        HWND window = nullptr;
        PollUntil([&] { return (window = FindWindowOf(className, title)) != nullptr; }, limitMs);
        return window;
    }

    // True with the exit code once the process has ended within limitMs.
    bool WaitForExit(int limitMs, DWORD* code) const
    {
        if (WaitForSingleObject(info_.hProcess, static_cast<DWORD>(limitMs)) != WAIT_OBJECT_0) return false;
        return GetExitCodeProcess(info_.hProcess, code) != FALSE;
    }

private:
    struct Search {
        DWORD process;
        const char* className;
        const char* title;
        HWND found;
    };

    static BOOL CALLBACK Match(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<Search*>(parameter);
        DWORD process = 0;
        GetWindowThreadProcessId(window, &process);
        if (process != search->process) return TRUE;
        char text[256];
        if (GetClassNameA(window, text, sizeof text) == 0 || lstrcmpiA(text, search->className) != 0) return TRUE;
        if (search->title != nullptr) {
            GetWindowTextA(window, text, sizeof text);
            if (lstrcmpA(text, search->title) != 0) return TRUE;
        }
        search->found = window;
        return FALSE;
    }

    PROCESS_INFORMATION info_{};
};

// A click on the window, as the system posts one.
inline bool Click(HWND window) { return PostMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(20, 20)) != FALSE; }

// The text of a message box: its static control has the identifier 0xFFFF.
inline std::string MessageBoxText(HWND box)
{
    char text[256] = {};
    GetDlgItemTextA(box, 0xFFFF, text, sizeof text);
    return text;
}

inline std::string WindowTitle(HWND window)
{
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    return text;
}

}  // namespace winetest
