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
#include "frame_output.h"
#include "interface.h"
#include "pacing.h"
#include "scene_input.h"
#include "slot_parser.h"

namespace vexacli {

namespace {

// Assignments are applied in order to the one scene. After a failure the scene may be partly
// filled, so callers must give it up.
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

// Adds to the scene already built from the command line, so the file's assignments are applied
// after those.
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
    // Standard input was not opened here and is therefore left open.
    if (!standardInput) std::fclose(in);
    if (read == SceneRead::kUnreadable) PrintError(error, readable);
    if (read == SceneRead::kRefused) PrintError(error, "assignments are SLOT=VALUE, e.g. 1=255, 1-512=0, 10=50%");
    return read == SceneRead::kRead;
}

const char* Plural(long n) { return n == 1 ? "" : "s"; }

}  // namespace

// The whole command line is checked before the interface is opened, so a mistake in it ends the
// command without touching the device.
int RunSend(const SendOptions& options)
{
    Scene scene;
    if (!BuildScene(options.assignments, options.startCode, &scene)) return kExitUsage;
    if (!options.file.empty() && !ReadSceneFile(options.file, &scene)) return kExitUsage;
    if (options.assignments.empty() && options.file.empty()) {
        PrintError("nothing to send", "give SLOT=VALUE assignments (e.g. vexa send 1=255 2-4=50%) or --file");
        return kExitUsage;
    }
    // True when just one of the two is given.
    if ((options.fps > 0) != (options.duration > 0)) {
        PrintError("--fps and --duration go together", "e.g. --fps 40 --duration 5, or neither to send once");
        return kExitUsage;
    }
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    const std::vector<uint8_t> frame = scene.Frame();
    // Declared after the device because it keeps a reference to it and must be destroyed first.
    // Without line pacing, WaitTurn holds frames back only while the interface is away.
    FrameOutput output(device, false);
    long sent = 0;
    const Stopwatch clock;
    if (options.duration > 0) {
        const double period = 1.0 / options.fps;
        // Each time is computed from the number sent, so rounding errors do not add up and a late
        // frame does not shift those after it. The planned time ends the loop, not the clock: 4
        // fps for 2 s gives frames at 0 to 1.75 s, 8 in all, even if a slow interface makes the
        // run longer.
        for (double at = 0; at < options.duration; at = static_cast<double>(sent) * period) {
            clock.SleepUntil(at);
            output.WaitTurn();
            if (!output.Write(frame)) return kExitFailed;
            ++sent;
        }
    } else {
        if (!output.Write(frame)) return kExitFailed;
        sent = 1;
    }
    // Write returning true means only that the library took the frame; Finish waits until it has
    // gone out, before the device closes on return.
    if (!output.Finish()) return kExitFailed;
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
    // The longer scene sets the length, so a slot named in only one of them is faded too: 4 slots
    // to 10 slots fades 10.
    const int length = std::max(from.length, to.length);
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    // Copied for the start code, which both scenes share; the slots are computed anew for each
    // frame.
    Scene now = to;
    now.length = length;
    // Without --fps each write waits until the interface has taken the frame
    // before, so the fade runs at the interface's own rate, and at most at
    // the line's: a handle whose interface is away takes frames at once.
    FrameOutput output(device, options.fps <= 0);
    long sent = 0;
    const Stopwatch clock;
    for (bool last = false; !last;) {
        if (options.fps > 0) clock.SleepUntil(static_cast<double>(sent) / options.fps);
        output.WaitTurn();
        // Progress is read from the clock after the waiting, not from the frame count, so a slow
        // interface gets fewer steps rather than a longer fade. A time of 0 goes straight to the
        // end with a single frame.
        const double t = options.seconds > 0 ? clock.Seconds() / options.seconds : 1.0;
        last = t >= 1.0;
        // The last frame uses exactly 1, however late it comes, so the fade ends on the target
        // values and does not overshoot.
        const double f = last ? 1.0 : t;
        for (int i = 0; i < length; ++i) {
            const double a = from.slots[i];
            const double b = to.slots[i];
            // Computed in double so that b - a may be negative: from 200 to 100 at a quarter of
            // the way gives 175. Halves round up here: 0 to 255 at one half is 127.5 and becomes
            // 128.
            now.slots[i] = static_cast<uint8_t>(std::lround(a + (b - a) * f));
        }
        if (!output.Write(now.Frame())) return kExitFailed;
        ++sent;
    }
    if (!output.Finish()) return kExitFailed;
    std::printf("faded %d slot%s in %ld frames over %.1f s on %s\n", length, Plural(length), sent, clock.Seconds(),
                device.Id().c_str());
    return kExitOk;
}

}  // namespace vexacli
