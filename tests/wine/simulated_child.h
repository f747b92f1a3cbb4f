// Starts a program under Wine with the prefix's simulated winusb.dll plugging
// a device at `devicePath` and logging every transfer to `log` (both passed
// through this process's environment, which the child inherits), with the
// same standard handles, and waits for it to end.
#pragma once

#include <windows.h>

#include <cstdio>
#include <string>

namespace winetest {

// The program's exit code; `failCode` (after a line on standard output) when
// it could not start or did not end within `limitMs` (it is then killed).
inline DWORD RunWithSimulatedDevice(const std::wstring& exe, std::wstring commandLine, const std::wstring& devicePath,
                                    const std::wstring& log, DWORD limitMs, DWORD failCode)
{
    SetEnvironmentVariableW(L"VEXA_SIMWINUSB_PLUG", devicePath.c_str());
    SetEnvironmentVariableW(L"VEXA_SIMWINUSB_LOG", log.c_str());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(exe.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup, &info)) {
        std::printf("error: %ls could not be started\n", exe.c_str());
        std::fflush(stdout);
        return failCode;
    }
    DWORD code = failCode;
    if (WaitForSingleObject(info.hProcess, limitMs) != WAIT_OBJECT_0) {
        std::printf("error: %ls did not end in time\n", exe.c_str());
        std::fflush(stdout);
        TerminateProcess(info.hProcess, failCode);
        WaitForSingleObject(info.hProcess, 5000);
    } else {
        GetExitCodeProcess(info.hProcess, &code);
    }
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return code;
}

}  // namespace winetest
