/*
 * Turns the logged events of a run into a report and a verdict on whether the run was complete.
 * Timing requests and frames are first taken from the whole log by kind, and each frame is
 * unpacked from its packet stream to check its length and content. The same events are then walked
 * in log order to split them into open periods, which give the durations, rates and per-period
 * checks. The verdict joins both passes: one unexpected frame anywhere or one incomplete period
 * makes it false.
 */
#include "received_summary.h"

#include <cstdio>
#include <string>

namespace vexaltest_run {

namespace {

using winetest::LoggedEvent;

// From one "open" to its "free" (or the end of the log).
struct Period {
    uint64_t opened = 0;
    // Stays 0 when no "free" follows, which the report reads as never closed.
    uint64_t closed = 0;
    size_t timings = 0;
    size_t frames = 0;
    uint64_t firstFrame = 0;
    uint64_t lastFrame = 0;
};

// The values are doubles, so a format must use floating-point conversions; counts are converted by
// the caller and printed with %.0f.
std::string Format(const char* format, double a = 0, double b = 0, double c = 0, double d = 0)
{
    char line[256];
    std::snprintf(line, sizeof line, format, a, b, c, d);
    return line;
}

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string text;
    char byte[4];
    for (uint8_t b : bytes) {
        std::snprintf(byte, sizeof byte, text.empty() ? "%02x" : " %02x", b);
        text += byte;
    }
    return text;
}

std::vector<Period> PeriodsOf(const std::vector<LoggedEvent>& events)
{
    std::vector<Period> periods;
    Period* current = nullptr;
    for (const LoggedEvent& e : events) {
        if (e.what == "open") {
            periods.push_back(Period{});
            // Points into the vector, whose next push_back may move the elements; it is set again
            // right after each one.
            current = &periods.back();
            current->opened = e.ms;
        } else if (current == nullptr) {
            // Events before the first "open" or after a "free" belong to no period.
            continue;
        } else if (e.what == "control") {
            ++current->timings;
        } else if (e.what == "out") {
            if (current->frames++ == 0) current->firstFrame = e.ms;
            current->lastFrame = e.ms;
        } else if (e.what == "free") {
            current->closed = e.ms;
            current = nullptr;
        }
    }
    return periods;
}

// Frames per second between the first and the last frame of a period.
double Rate(const Period& p)
{
    // 51 frames over 2000 ms have 50 gaps between them, so 50 * 1000 / 2000 gives 25. A single
    // frame, or frames all logged in the same millisecond, have no measurable rate and the latter
    // would divide by zero.
    if (p.frames < 2 || p.lastFrame <= p.firstFrame) return 0;
    return static_cast<double>(p.frames - 1) * 1000.0 / static_cast<double>(p.lastFrame - p.firstFrame);
}

}  // namespace

Summary Summarise(const std::vector<LoggedEvent>& events)
{
    Summary summary;
    std::string& out = summary.text;
    out += "The interface is SIMULATED (no real hardware): a simulated winusb.dll in VexaLTest's\n"
           "process stood for the device and recorded every transfer it received.\n\n";

    const std::vector<LoggedEvent> controls = winetest::OfKind(events, "control");
    out += Format("Timing: %.0f control request(s) (one per open).\n", static_cast<double>(controls.size()));
    for (const LoggedEvent& c : controls) {
        if (c.data.size() < 3) continue;
        out += Format("  values %.0f, %.0f, %.0f", c.data[0], c.data[1], c.data[2]);
        out += "  (setup " + Hex(c.setup) + ", data " + Hex(c.data) + ")\n";
    }

    const std::vector<LoggedEvent> frames = winetest::OfKind(events, "out");
    size_t zeroFrames = 0;
    size_t frameLength = 0;
    for (const LoggedEvent& f : frames) {
        const std::vector<uint8_t> frame = winetest::FrameOfStream(f.data);
        frameLength = frame.size();
        bool zero = frame.size() == 513;
        for (uint8_t b : frame) zero = zero && b == 0;
        if (zero) ++zeroFrames;
    }
    out += Format("Frames: %.0f received; %.0f of them 513 bytes long (start code 0, 512 slots at 0).\n",
                  static_cast<double>(frames.size()), static_cast<double>(zeroFrames));
    if (!frames.empty()) {
        out += Format("Frame length: %.0f bytes (each sent as one OUT transfer of %.0f bytes on pipe 0x02).\n",
                      static_cast<double>(frameLength), static_cast<double>(frames.front().data.size()));
    }

    const std::vector<Period> periods = PeriodsOf(events);
    // With no frames at all this compares 0 with 0 and holds; the frame count required of each
    // period below catches that case.
    bool complete = !periods.empty() && zeroFrames == frames.size();
    for (size_t i = 0; i < periods.size(); ++i) {
        const Period& p = periods[i];
        const double seconds = p.closed > p.opened ? static_cast<double>(p.closed - p.opened) / 1000.0 : 0;
        out += Format("Open %.0f: %.1f s, %.0f frames, %.1f frames per second", static_cast<double>(i + 1), seconds,
                      static_cast<double>(p.frames), Rate(p));
        out += p.closed != 0 ? ", then closed.\n" : ", never closed.\n";
        complete = complete && p.timings == 1 && p.frames > 0 && p.closed != 0;
    }
    summary.complete = complete;
    return summary;
}

}  // namespace vexaltest_run
