// vexa monitor: what the interface receives, live.
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "grid_view.h"
#include "interface.h"
#include "json_text.h"
#include "pacing.h"
#include "slot_parser.h"

namespace vexacli {

namespace {

// Set by the signal handler and polled by the loop in RunMonitor, so a signal ends the monitor
// between frames and the grid is still closed properly.
std::atomic<bool> g_stop{false};

extern "C" void OnInterrupt(int /*signal*/) { g_stop = true; }

// Also the longest a quiet line can delay the loop from noticing a signal or the end of the
// duration.
constexpr uint32_t kReadTimeoutMs = 100;
constexpr uint32_t kFrameBytes = kSlotCount + 1;

// Frames per second over the last second of arrivals.
class RateMeter {
public:
    // Times must come in rising order, since old arrivals are dropped from the front only. The
    // newest one stays, however long the gap before it.
    void Add(double at)
    {
        times_.push_back(at);
        while (times_.size() > 1 && at - times_.front() > 1.0) times_.pop_front();
    }
    double Rate() const
    {
        if (times_.size() < 2) return 0;
        const double span = times_.back() - times_.front();
        // Counts the intervals, not the arrivals: three frames at 0, 0.25 and 0.5 s give 2 / 0.5 =
        // 4 a second. Arrivals at the same instant give 0 instead of a division by zero.
        return span > 0 ? static_cast<double>(times_.size() - 1) / span : 0;
    }

private:
    std::deque<double> times_;
};

template <typename Number>
std::string JoinValues(const Number* values, size_t count)
{
    std::string out;
    for (size_t i = 0; i < count; ++i) {
        if (i != 0) out += ',';
        // to_string takes a uint8_t as an int, so a slot of 65 comes out as "65" and not as a
        // letter.
        out += std::to_string(values[i]);
    }
    return out;
}

// One frame as a JSON line: the time in seconds to the millisecond.
std::string FrameJson(long number, double seconds, const uint8_t* frame, int slots, const std::vector<int>& changed)
{
    JsonRecord record;
    record["frame"] = number;
    // 1.23456 becomes 1235 / 1000, that is 1.235.
    record["time"] = std::round(seconds * 1000) / 1000;
    record["start_code"] = frame[0];
    record["slots"] = std::vector<uint8_t>(frame + 1, frame + 1 + slots);
    record["changed"] = changed;
    return JsonText(record);
}

}  // namespace

int RunMonitor(const MonitorOptions& options)
{
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    // The grid is for a person at a terminal; --json or a redirected output gets one line a frame
    // instead.
    const bool terminal = isatty(STDOUT_FILENO) != 0 && !options.json;
    std::signal(SIGINT, OnInterrupt);
    std::signal(SIGTERM, OnInterrupt);

    uint8_t frame[kFrameBytes];
    uint8_t previous[kSlotCount] = {};
    double changedAt[kSlotCount];
    bool marked[kSlotCount] = {};
    // Far enough in the past that no slot looks recently changed. Starting at 0 would mark every
    // slot on the frames of the first `hold` seconds.
    for (double& at : changedAt) at = -1e9;
    bool first = true;
    long count = 0;
    RateMeter rate;
    const Stopwatch clock;
    if (terminal) {
        std::fputs(GridBegin(), stdout);
        GridFrame empty;
        empty.id = device.Id();
        empty.slots = previous;
        empty.marked = marked;
        // Draws an empty grid at once, so the screen is not blank while no frame has arrived.
        std::fputs(RenderGrid(empty).c_str(), stdout);
        std::fflush(stdout);
    }
    int result = kExitOk;
    while (!g_stop) {
        if (options.frames > 0 && count >= options.frames) break;
        if (options.duration > 0 && clock.Seconds() >= options.duration) break;
        const int n = Vexa_Read(device.Get(), frame, kFrameBytes, kReadTimeoutMs);
        // Nothing was read: go round to the stop flag and the limits without counting a frame.
        if (n <= 0) continue;
        const double now = clock.Seconds();
        ++count;
        rate.Add(now);
        // The start code is one of the n bytes, so 513 bytes are 512 slots.
        const int slots = n - 1;
        std::vector<int> changed;
        for (int i = 0; i < kSlotCount; ++i) {
            // Slots beyond a short frame count as 0. When frames shrink from 512 slots to 24,
            // those past 24 that held a value are reported as changed.
            const uint8_t value = i < slots ? frame[i + 1] : 0;
            if (!first && value != previous[i]) {
                changedAt[i] = now;
                changed.push_back(i + 1);
            }
            // The equality keeps a slot marked on the very frame that changed it even with a hold
            // of 0, where 0 < 0 would be false.
            marked[i] = !first && (changedAt[i] == now || now - changedAt[i] < options.hold);
            previous[i] = value;
        }
        // The first frame has nothing to be compared with, so it reports no changes; without this
        // every nonzero slot would count as one.
        first = false;
        if (terminal) {
            GridFrame view;
            view.id = device.Id();
            view.startCode = frame[0];
            view.slotCount = slots;
            view.slots = previous;
            view.marked = marked;
            view.number = count;
            view.fps = rate.Rate();
            std::fputs(RenderGrid(view).c_str(), stdout);
        } else if (options.json) {
            std::printf("%s\n", FrameJson(count, now, frame, slots, changed).c_str());
        } else {
            std::printf("frame %ld  time %.3f  start 0x%02X  slots %d  changed %s  values %s\n", count, now, frame[0],
                        slots, changed.empty() ? "-" : JoinValues(changed.data(), changed.size()).c_str(),
                        JoinValues(frame + 1, static_cast<size_t>(slots)).c_str());
        }
        // Flushed after each frame, so that a program reading the output sees it live and a failed
        // write is noticed here.
        if (std::fflush(stdout) != 0) {
            result = kExitFailed;  // the reader went away
            break;
        }
    }
    // The grid is closed before the message below, which would otherwise land in it.
    if (terminal) {
        std::fputs(GridEnd(), stdout);
        std::fflush(stdout);
    }
    VexaStatus status{};
    status.size = sizeof status;
    // Asked however the loop ended: a lost interface turns even a normal end into a failure. If
    // the status itself cannot be had, `result` stands.
    if (Vexa_GetStatus(device.Get(), &status) != 0 && status.state == VEXA_STATE_DISCONNECTED) {
        PrintError("the interface " + device.Id() + " went away during the monitor",
                   "plug it in again; `vexa list` shows what is attached");
        return kExitFailed;
    }
    return result;
}

}  // namespace vexacli
