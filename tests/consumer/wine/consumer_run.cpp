// Runs a program built against an installed VexaLib (the consumer test)
// under Wine with a simulated interface, and checks what the interface
// received:
//   vexa_consumer_run.exe <program.exe> <interface log>
// It registers an interface of the first class with SetupAPI (instance ID
// ending in the serial number 2468, which is then its identifier), starts
// "<program.exe> 2468" with the simulated winusb.dll of the prefix plugging a
// device at that interface's path and logging every transfer, waits for the
// program to end and reads the log back: one open, the timing request, the 25
// frames of 513 bytes the consumer sends. Exit status 0 when the program
// passed and the interface received all of that.
#include <windows.h>

#include <cstdio>
#include <string>

#include "setupapi_registry.h"
#include "simulated_child.h"
#include "vexaltest_log.h"

namespace {

constexpr DWORD kProgramMs = 60000;
constexpr size_t kFrames = 25;

bool Fail(const char* text)
{
    std::printf("error: %s\n", text);
    std::fflush(stdout);
    return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 3) {
        std::printf("usage: vexa_consumer_run.exe <program.exe> <interface log>\n");
        return 2;
    }
    const std::wstring exe = argv[1];
    const std::wstring log = argv[2];
    DeleteFileW(log.c_str());
    DWORD code = 1;
    {
        // A USB interface's identifier is the serial number at the end of
        // its instance ID.
        winetest::RegisteredInterface registration(L"ROOT\\VEXACONSUMER\\2468", 0, true, nullptr, 0);
        if (!registration.ok) {
            Fail("the simulated interface could not be registered");
            return 1;
        }
        std::fflush(stdout);
        code = winetest::RunWithSimulatedDevice(exe, L"\"" + exe + L"\" 2468", registration.path, log, kProgramMs, 1);
    }

    const std::vector<winetest::LoggedEvent> events = winetest::ReadLog(log);
    size_t frames = 0;
    size_t whole = 0;
    for (const winetest::LoggedEvent& e : winetest::OfKind(events, "out")) {
        ++frames;
        if (winetest::FrameOfStream(e.data).size() == 513) ++whole;
    }
    const size_t opens = winetest::OfKind(events, "open").size();
    const size_t controls = winetest::OfKind(events, "control").size();
    std::printf("\nThe interface is SIMULATED (a simulated winusb.dll in the program's process):\n"
                "opens %zu, control transfers %zu, frames %zu (%zu of them 513 bytes); program exit code %lu\n",
                opens, controls, frames, whole, static_cast<unsigned long>(code));
    const bool received = opens == 1 && controls >= 1 && frames == kFrames && whole == kFrames;
    if (!received) Fail("the interface did not receive one open, the timing and 25 frames of 513 bytes");
    return code == 0 && received ? 0 : 1;
}
