// Runs vexa.exe under Wine against a simulated interface and writes down what
// the interface received:
//   vexa_cli_run.exe <vexa.exe> <interface log> [vexa arguments...]
// It registers an interface of the first class with SetupAPI (identifier
// 2468), starts vexa.exe with the arguments, the simulated winusb.dll of the
// prefix plugging a device at that interface's path and logging every
// transfer, and the same standard handles; when it has ended, prints one line
// per timing request ("timing V1 V2 V3") and per frame ("frame LENGTH START
// V1,V2,...") and exits with vexa.exe's exit code (125 when it could not run
// or did not end in time).
#include <windows.h>

#include <cstdio>
#include <string>

#include "setupapi_registry.h"
#include "simulated_child.h"
#include "vexaltest_log.h"

namespace {

constexpr DWORD kProgramMs = 30000;

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc < 3) {
        std::printf("usage: vexa_cli_run.exe <vexa.exe> <interface log> [vexa arguments...]\n");
        return 125;
    }
    const std::wstring exe = argv[1];
    const std::wstring log = argv[2];
    std::wstring commandLine = L"\"" + exe + L"\"";
    for (int i = 3; i < argc; ++i) commandLine += L" \"" + std::wstring(argv[i]) + L"\"";
    DeleteFileW(log.c_str());
    DWORD code = 125;
    {
        winetest::RegisteredInterface registration(L"ROOT\\VEXACLI\\2468", 0, true, nullptr, 0);
        if (!registration.ok) {
            std::printf("error: the simulated interface could not be registered\n");
            return 125;
        }
        std::fflush(stdout);
        code = winetest::RunWithSimulatedDevice(exe, commandLine, registration.path, log, kProgramMs, 125);
    }
    const std::vector<winetest::LoggedEvent> events = winetest::ReadLog(log);
    for (const winetest::LoggedEvent& e : winetest::OfKind(events, "control")) {
        if (e.setup.size() == 8 && e.setup[0] == 0x42 && e.setup[1] == 0x03 && e.data.size() >= 3)
            std::printf("timing %u %u %u\n", e.data[0], e.data[1], e.data[2]);
    }
    for (const winetest::LoggedEvent& e : winetest::OfKind(events, "out")) {
        const std::vector<uint8_t> frame = winetest::FrameOfStream(e.data);
        if (frame.empty()) continue;
        std::printf("frame %zu %u ", frame.size(), frame[0]);
        for (size_t i = 1; i < frame.size(); ++i) std::printf("%s%u", i == 1 ? "" : ",", frame[i]);
        std::printf("\n");
    }
    std::fflush(stdout);
    return static_cast<int>(code);
}
