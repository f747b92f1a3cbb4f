// Runs VexaLTest.exe against a simulated interface and reports what the
// interface received. Used by tools/main_job.sh under Wine:
//   vexaltest_run.exe <VexaLTest.exe> <output folder>
// It registers a first-class interface with SetupAPI, starts the program with
// the simulated winusb.dll plugging a device at that interface's path, lets
// it send frames, saves a picture of its window, clicks it closed and open
// again, closes it with WM_CLOSE and removes the registration. The output
// folder gets vexaltest.bmp, interface.log and summary.txt.
#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>

#include "received_summary.h"
#include "setupapi_registry.h"
#include "vexaltest_log.h"
#include "vexaltest_process.h"
#include "window_capture.h"

namespace {

using winetest::ChildProcess;
using winetest::PollUntil;

constexpr int kStartMs = 20000;
constexpr int kReactMs = 5000;
constexpr DWORD kRunMs = 2500;  // of each open period

void Say(const std::string& text)
{
    std::fputs(text.c_str(), stdout);
    std::fflush(stdout);
}

std::string Narrow(const std::wstring& text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

bool Fail(const std::string& text)
{
    Say("error: " + text + "\n");
    return false;
}

bool WaitForEvents(const std::wstring& log, const char* what, size_t count)
{
    return PollUntil([&] { return winetest::OfKind(winetest::ReadLog(log), what).size() >= count; }, kReactMs);
}

bool WriteText(const std::wstring& path, const std::string& text)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const bool ok = WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
    return ok;
}

// The program's life with an interface: two open periods around a click
// that closes and a click that reopens, then WM_CLOSE. False on the first
// step that does not happen.
bool Drive(ChildProcess& program, const std::wstring& log, const std::wstring& picture, DWORD* exitCode)
{
    const HWND window = program.WaitForWindow("VEXALTEST", "VexaLTest", kStartMs);
    if (window == nullptr) return Fail("no VexaLTest window appeared");
    if (!PollUntil([&] { return !winetest::OfKind(winetest::ReadLog(log), "out").empty(); }, kStartMs)) {
        return Fail("no frame reached the interface");
    }
    Say("VexaLTest is sending frames.\n");
    Sleep(kRunMs / 2);
    Say(vexaltest_run::SaveWindowPicture(window, picture) ? "Saved a picture of its window.\n"
                                                          : "warning: no picture of the window could be taken\n");
    Sleep(kRunMs / 2);
    winetest::Click(window);
    if (!WaitForEvents(log, "free", 1)) return Fail("the click did not close the device");
    Say("Clicked: the device is closed.\n");
    Sleep(500);
    winetest::Click(window);
    if (!WaitForEvents(log, "open", 2)) return Fail("the second click did not reopen the device");
    Say("Clicked again: the device is open again.\n");
    Sleep(kRunMs);
    PostMessageA(window, WM_CLOSE, 0, 0);
    if (!program.WaitForExit(kReactMs, exitCode)) return Fail("VexaLTest did not end after WM_CLOSE");
    Say("Sent WM_CLOSE: VexaLTest ended.\n");
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        Say("usage: vexaltest_run.exe <VexaLTest.exe> <output folder>\n");
        return 2;
    }
    const std::wstring exe = argv[1];
    const std::wstring folder = argv[2];
    const std::wstring log = folder + L"\\interface.log";
    const std::wstring picture = folder + L"\\vexaltest.bmp";
    const std::wstring summaryFile = folder + L"\\summary.txt";
    CreateDirectoryW(folder.c_str(), nullptr);
    DeleteFileW(log.c_str());
    DeleteFileW(picture.c_str());

    bool driven = false;
    DWORD exitCode = 1;
    {
        winetest::RegisteredInterface registration(L"ROOT\\VEXALTESTRUN\\0000", 0, true, nullptr, 0);
        if (!registration.ok) {
            Fail("the simulated interface could not be registered");
            return 1;
        }
        Say("Registered a simulated interface: " + Narrow(registration.path) + "\n");
        ChildProcess program;
        if (!program.Start(exe, {{L"VEXA_SIMWINUSB_PLUG", registration.path}, {L"VEXA_SIMWINUSB_LOG", log}})) {
            Fail("cannot start " + Narrow(exe));
            return 1;
        }
        driven = Drive(program, log, picture, &exitCode);
    }  // the program has ended (or is ended) before the registration goes

    const vexaltest_run::Summary summary = vexaltest_run::Summarise(winetest::ReadLog(log));
    std::string report = "\n" + summary.text;
    report += driven ? "VexaLTest exit code: " + std::to_string(exitCode) + "\n" : "The run did not complete.\n";
    Say(report);
    WriteText(summaryFile, report);
    return driven && exitCode == 0 && summary.complete ? 0 : 1;
}
