// The cross-process mode's start: when the DLL is loaded, the environment
// says which device to plug in and where to log (see cross_process.h).
#include <windows.h>

#include <vector>

#include "cross_process.h"

namespace {

bool ReadVariable(const wchar_t* name, std::vector<wchar_t>& value)
{
    const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
    if (size == 0) return false;
    value.assign(size, L'\0');
    return GetEnvironmentVariableW(name, value.data(), size) + 1 == size;
}

void StartFromEnvironment()
{
    std::vector<wchar_t> value;
    // The log first, so that it says whether the plug worked.
    if (ReadVariable(L"VEXA_SIMWINUSB_LOG", value)) simwinusb::OpenLog(value.data());
    if (ReadVariable(L"VEXA_SIMWINUSB_PLUG", value)) {
        simwinusb::LogEvent(simwinusb::PlugLinked(value.data()) != 0 ? "plug" : "plug-failed");
    }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD reason, LPVOID)
{
    // Plugged at load: the host opens the device path before it calls into
    // the DLL. Nothing here waits for another thread, so the loader lock is safe.
    if (reason == DLL_PROCESS_ATTACH) StartFromEnvironment();
    return TRUE;
}
