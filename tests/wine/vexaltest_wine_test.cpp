// VexaLTest.exe under Wine, driven as a user would: started on its own, its
// window clicked and closed by posted messages. The simulated winusb.dll in
// its process plugs a device at a registered interface's path and logs what
// the device receives; the test reads that log.
#include <windows.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engines/packet_stream.h"
#include "setupapi_registry.h"
#include "sim_winusb_client.h"
#include "vexaltest_log.h"
#include "vexaltest_process.h"

namespace winetest {
namespace {

// Generous bounds for a program that starts under Wine and for its reactions.
constexpr int kStartMs = 15000;
constexpr int kReactMs = 5000;

// What VexaLTest sends: timing 100, 100, 100 as one vendor request to the OUT
// endpoint, and the 513-byte zero frame as its packet stream on pipe 0x02.
const std::vector<uint8_t> kTimingSetup = {0x42, 0x03, 0x00, 0x00, 0x02, 0x00, 0x04, 0x00};
const std::vector<uint8_t> kTimingData = {100, 100, 100, 0};

std::vector<uint8_t> ZeroFrameStream()
{
    const std::vector<uint8_t> frame(kDmxFrameSize, 0);
    uint8_t out[kMaxStream];
    const size_t n = EncodePacketStream(frame.data(), kDmxFrameSize, out);
    return std::vector<uint8_t>(out, out + n);
}

// The events in order, each run of frames written as one "out".
std::string Sequence(const std::vector<LoggedEvent>& events)
{
    std::string sequence;
    std::string last;
    for (const LoggedEvent& e : events) {
        if (e.what == "out" && last == "out") continue;
        sequence += (sequence.empty() ? "" : " ") + e.what;
        last = e.what;
    }
    return sequence;
}

size_t CountOf(const std::vector<LoggedEvent>& events, const std::string& what) { return OfKind(events, what).size(); }

class VexaLTestWine : public ::testing::Test {
protected:
    void SetUp() override
    {
        exe = WindowsPath(VEXA_VEXALTEST_EXE);
        ASSERT_TRUE(PathExists(exe)) << "VexaLTest.exe not built at " << VEXA_VEXALTEST_EXE;
        folder = DeviceFolder();
        log = folder + L"\\vexaltest.log";
        DeleteFileW(log.c_str());
    }

    void TearDown() override
    {
        program.reset();
        registration.reset();
        DeleteFileW(log.c_str());
        RemoveDirectoryW(folder.c_str());
    }

    // Starts the program with an interface whose path opens a simulated
    // device in the program's own process; waits for its first frame.
    void StartWithInterface()
    {
        registration = std::make_unique<RegisteredInterface>(L"ROOT\\VEXALTEST\\0000", 0, true, nullptr, 0);
        ASSERT_TRUE(registration->ok) << "interface not registered";
        Start({{L"VEXA_SIMWINUSB_PLUG", registration->path}, {L"VEXA_SIMWINUSB_LOG", log}});
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(WaitForEvents("out", 1, kStartMs)) << Sequence(ReadLog(log));
    }

    void Start(const Environment& environment)
    {
        program = std::make_unique<ChildProcess>();
        ASSERT_TRUE(program->Start(exe, environment)) << "cannot start " << VEXA_VEXALTEST_EXE;
        window = program->WaitForWindow("VEXALTEST", "VexaLTest", kStartMs);
        ASSERT_NE(window, nullptr) << "no VexaLTest window (is there a display?)";
    }

    bool WaitForEvents(const std::string& what, size_t count, int limitMs)
    {
        return PollUntil([&] { return CountOf(ReadLog(log), what) >= count; }, limitMs);
    }

    // WM_CLOSE ends the program, with exit code 0.
    void CloseWindowAndExpectExit()
    {
        ASSERT_TRUE(PostMessageA(window, WM_CLOSE, 0, 0));
        DWORD code = 1;
        ASSERT_TRUE(program->WaitForExit(kReactMs, &code)) << "still running after WM_CLOSE";
        EXPECT_EQ(code, 0u);
    }

    std::wstring exe;
    std::wstring folder;
    std::wstring log;
    std::unique_ptr<RegisteredInterface> registration;
    std::unique_ptr<ChildProcess> program;
    HWND window = nullptr;
};

TEST_F(VexaLTestWine, SetsTheTimingThenSendsZeroFramesUntilClosed)
{
    ASSERT_NO_FATAL_FAILURE(StartWithInterface());
    // Two seconds of frames after the first one.
    const uint64_t first = OfKind(ReadLog(log), "out").front().ms;
    ASSERT_TRUE(PollUntil([&] { return OfKind(ReadLog(log), "out").back().ms >= first + 2000; }, kStartMs));
    ASSERT_NO_FATAL_FAILURE(CloseWindowAndExpectExit());

    const std::vector<LoggedEvent> events = ReadLog(log);
    // Opened once, timing first, frames, closed before the program ended.
    EXPECT_EQ(Sequence(events), "plug open control out free");
    const std::vector<LoggedEvent> controls = OfKind(events, "control");
    ASSERT_EQ(controls.size(), 1u);
    EXPECT_EQ(controls[0].setup, kTimingSetup);
    EXPECT_EQ(controls[0].data, kTimingData);

    const std::vector<uint8_t> stream = ZeroFrameStream();
    size_t inTwoSeconds = 0;
    for (const LoggedEvent& out : OfKind(events, "out")) {
        EXPECT_EQ(out.pipe, 0x02);
        EXPECT_EQ(out.data, stream) << "a frame that is not the 513-byte zero frame, at " << out.ms;
        if (out.ms < first + 2000) ++inTwoSeconds;
    }
    // A frame every 40 ms is 50 in two seconds; the bounds only say "about".
    EXPECT_GE(inTwoSeconds, 10u);
    EXPECT_LE(inTwoSeconds, 60u);
}

TEST_F(VexaLTestWine, AClickClosesTheDeviceAndTheNextOpensItAgainWithTheTiming)
{
    ASSERT_NO_FATAL_FAILURE(StartWithInterface());

    ASSERT_TRUE(Click(window));
    ASSERT_TRUE(WaitForEvents("free", 1, kReactMs)) << Sequence(ReadLog(log));
    // Ten timer periods with the device closed: nothing reaches it.
    Sleep(400);
    EXPECT_EQ(Sequence(ReadLog(log)), "plug open control out free");

    ASSERT_TRUE(Click(window));
    ASSERT_TRUE(WaitForEvents("control", 2, kReactMs)) << Sequence(ReadLog(log));
    const size_t framesBefore = CountOf(ReadLog(log), "out");
    ASSERT_TRUE(WaitForEvents("out", framesBefore + 3, kReactMs)) << "frames did not start again";
    ASSERT_NO_FATAL_FAILURE(CloseWindowAndExpectExit());

    const std::vector<LoggedEvent> events = ReadLog(log);
    EXPECT_EQ(Sequence(events), "plug open control out free open control out free");
    for (const LoggedEvent& control : OfKind(events, "control")) {
        EXPECT_EQ(control.setup, kTimingSetup);
        EXPECT_EQ(control.data, kTimingData);
    }
}

TEST_F(VexaLTestWine, WithoutAnInterfaceNoVexaShowsAtStartAndOnEveryClick)
{
    // No other test's interface may appear meanwhile.
    RegistrationLock lock;
    ASSERT_TRUE(lock.held);
    ASSERT_TRUE(PresentPaths(0).empty() && PresentPaths(1).empty()) << "interfaces left registered in the prefix";
    ASSERT_NO_FATAL_FAILURE(Start({{L"VEXA_SIMWINUSB_LOG", log}}));

    for (int attempt = 0; attempt < 2; ++attempt) {
        SCOPED_TRACE(attempt == 0 ? "at start" : "after a click");
        if (attempt > 0) {
            ASSERT_TRUE(Click(window));
        }
        const HWND box = program->WaitForWindow("#32770", nullptr, kReactMs);
        ASSERT_NE(box, nullptr) << "no message box";
        // The box is shown once its texts are in place.
        ASSERT_TRUE(PollUntil([&] { return IsWindowVisible(box) != FALSE; }, kReactMs));
        EXPECT_EQ(MessageBoxText(box), "No Vexa");
        // No caption given: the system's default one.
        EXPECT_EQ(WindowTitle(box), "Error");
        ASSERT_TRUE(PostMessageA(box, WM_COMMAND, IDOK, 0));
        ASSERT_TRUE(PollUntil([&] { return !IsWindow(box); }, kReactMs)) << "the box did not close";
    }
    ASSERT_NO_FATAL_FAILURE(CloseWindowAndExpectExit());
    EXPECT_EQ(CountOf(ReadLog(log), "open"), 0u);
}

}  // namespace
}  // namespace winetest
