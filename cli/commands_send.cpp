// vexa send and vexa fade: frames put together from SLOT=VALUE assignments.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "interface.h"
#include "pacing.h"
#include "scene_input.h"
#include "slot_parser.h"

namespace vexacli {

namespace {

constexpr uint32_t kWriteTimeoutMs = 1000;

bool BuildScene(const std::vector<std::string>& assignments, const std::string& startCode, Scene* scene)
{
    if (!ParseByte(startCode, &scene->startCode)) {
        PrintError("start code '" + startCode + "' is not a number 0 to 255", "e.g. --start-code 0 or 0xCC");
        return false;
    }
    for (const std::string& text : assignments) {
        std::string error;
        if (!ApplyAssignment(text, scene, &error)) {
            PrintError(error, "see `vexa send --help`");
            return false;
        }
    }
    return true;
}

bool ReadSceneFile(const std::string& file, Scene* scene)
{
    const char* const readable = "give a file of SLOT=VALUE assignments, or - for standard input";
    const bool standardInput = file == "-";
    std::FILE* in = standardInput ? stdin : std::fopen(file.c_str(), "rb");
    if (in == nullptr) {
        PrintError("cannot read '" + file + "': " + std::strerror(errno), readable);
        return false;
    }
    std::string error;
    const SceneRead read = ReadAssignments(in, standardInput ? "standard input" : "'" + file + "'", scene, &error);
    if (!standardInput) std::fclose(in);
    if (read == SceneRead::kUnreadable) PrintError(error, readable);
    if (read == SceneRead::kRefused) PrintError(error, "assignments are SLOT=VALUE, e.g. 1=255, 1-512=0, 10=50%");
    return read == SceneRead::kRead;
}

// Hands one frame to the interface; false (with the reason printed) when the
// library did not take it in time.
bool WriteFrame(const OpenInterface& device, const std::vector<uint8_t>& frame)
{
    if (Vexa_Write(device.Get(), frame.data(), static_cast<uint32_t>(frame.size()), kWriteTimeoutMs) != 0) return true;
    PrintError("the interface " + device.Id() + " did not take the frame within 1 s",
               "is it still plugged in? `vexa status -d " + device.Id() + "` shows its state");
    return false;
}

// Waits up to 1 s until every frame written has gone out to the interface.
bool WaitSent(const OpenInterface& device)
{
    const Stopwatch clock;
    VexaStatus status{};
    status.size = sizeof status;
    while (clock.Seconds() < 1.0) {
        if (Vexa_GetStatus(device.Get(), &status) != 0 && status.frames_sent >= status.frames_written) return true;
        clock.SleepUntil(clock.Seconds() + 0.005);
    }
    PrintError("the interface " + device.Id() + " did not send the frame",
               "is it still plugged in? `vexa status -d " + device.Id() + "` shows its state");
    return false;
}

const char* Plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

int RunSend(const SendOptions& options)
{
    Scene scene;
    if (!BuildScene(options.assignments, options.startCode, &scene)) return kExitUsage;
    if (!options.file.empty() && !ReadSceneFile(options.file, &scene)) return kExitUsage;
    if (options.assignments.empty() && options.file.empty()) {
        PrintError("nothing to send", "give SLOT=VALUE assignments (e.g. vexa send 1=255 2-4=50%) or --file");
        return kExitUsage;
    }
    if ((options.fps > 0) != (options.duration > 0)) {
        PrintError("--fps and --duration go together", "e.g. --fps 40 --duration 5, or neither to send once");
        return kExitUsage;
    }
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    const std::vector<uint8_t> frame = scene.Frame();
    long sent = 0;
    const Stopwatch clock;
    if (options.duration > 0) {
        const double period = 1.0 / options.fps;
        for (double at = 0; at < options.duration; at = static_cast<double>(sent) * period) {
            clock.SleepUntil(at);
            if (!WriteFrame(device, frame)) return kExitFailed;
            ++sent;
        }
    } else {
        if (!WriteFrame(device, frame)) return kExitFailed;
        sent = 1;
    }
    if (!WaitSent(device)) return kExitFailed;
    std::printf("sent %ld frame%s of %d slot%s (start code 0x%02X) to %s\n", sent, Plural(sent), scene.length,
                Plural(scene.length), scene.startCode, device.Id().c_str());
    return kExitOk;
}

int RunFade(const FadeOptions& options)
{
    Scene from;
    Scene to;
    if (!BuildScene(options.from, options.startCode, &from) || !BuildScene(options.to, options.startCode, &to))
        return kExitUsage;
    if (options.to.empty()) {
        PrintError("no scene to fade to", "e.g. vexa fade --from 1-4=0 --to 1-4=100% --time 2");
        return kExitUsage;
    }
    const int length = std::max(from.length, to.length);
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    Scene now = to;
    now.length = length;
    long sent = 0;
    const Stopwatch clock;
    for (bool last = false; !last;) {
        if (options.fps > 0) clock.SleepUntil(static_cast<double>(sent) / options.fps);
        const double t = options.seconds > 0 ? clock.Seconds() / options.seconds : 1.0;
        last = t >= 1.0;
        const double f = last ? 1.0 : t;
        for (int i = 0; i < length; ++i) {
            const double a = from.slots[i];
            const double b = to.slots[i];
            now.slots[i] = static_cast<uint8_t>(std::lround(a + (b - a) * f));
        }
        // Without --fps the write waits for the interface to take the frame
        // before, so the fade runs at the interface's own rate.
        if (!WriteFrame(device, now.Frame())) return kExitFailed;
        ++sent;
    }
    if (!WaitSent(device)) return kExitFailed;
    std::printf("faded %d slot%s in %ld frames over %.1f s on %s\n", length, Plural(length), sent, clock.Seconds(),
                device.Id().c_str());
    return kExitOk;
}

}  // namespace vexacli
