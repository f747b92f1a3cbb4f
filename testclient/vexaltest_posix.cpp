// VexaLTest for systems without a window system: the terminal stands in for
// the window. Enter is the click (close the device, or open it again); q or
// the end of input closes the "window". While the device is open a zero frame
// leaves every 40 ms. Everything runs on this one thread, as in the window
// program, so no library call ever overlaps Vexa_Close. Beyond the window
// program, the terminal shows the handle's status: a line when the interface
// goes away or comes back, and the counters on s.
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cinttypes>
#include <cstdio>
#include <cstring>

#include "vexa.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kTickPeriod{40};

VexaHandle device = nullptr;
const uint8_t frame[513] = {};  // start code 0 and 512 slots at 0
Clock::time_point nextTick;
uint32_t lastState = 0;  // VexaStatus.state last seen; 0 while closed

void Status()
{
    std::printf("VexaLTest: device %s (Enter: %s, q: quit)\n", device ? "open" : "closed", device ? "close" : "open");
    std::fflush(stdout);
}

bool ReadStatus(VexaStatus* status)
{
    std::memset(status, 0, sizeof *status);
    status->size = sizeof *status;
    return device != nullptr && Vexa_GetStatus(device, status) == 1;
}

// A line when the interface went away or came back since the last look.
void ShowStateChange()
{
    VexaStatus status;
    if (!ReadStatus(&status) || status.state == lastState) return;
    if (lastState != 0) {
        if (status.state == VEXA_STATE_DISCONNECTED) {
            std::printf("VexaLTest: interface %s gone, waiting for it\n", status.identifier);
        } else {
            std::printf("VexaLTest: interface %s back (reconnections: %" PRIu64 ")\n", status.identifier,
                        status.reconnections);
        }
        std::fflush(stdout);
    }
    lastState = status.state;
}

void ShowCounters()
{
    VexaStatus status;
    if (!ReadStatus(&status)) return;
    std::printf("VexaLTest: %s %s; written %" PRIu64 ", sent %" PRIu64 ", replaced %" PRIu64 ", received %" PRIu64
                ", overwritten %" PRIu64 ", failed writes %" PRIu64 ", failed reads %" PRIu64 ", reconnections %" PRIu64
                "\n",
                status.identifier, status.state == VEXA_STATE_RUNNING ? "running" : "disconnected",
                status.frames_written, status.frames_sent, status.frames_replaced, status.frames_received,
                status.frames_overwritten, status.writes_failed, status.reads_failed, status.reconnections);
    std::fflush(stdout);
}

void Open()
{
    device = Vexa_Open();
    if (device != nullptr) {
        Vexa_SetTiming(device, 100, 100, 100);
        nextTick = Clock::now() + kTickPeriod;
    } else {
        std::fputs("No Vexa\n", stderr);
    }
    Status();
}

void Close()
{
    if (device == nullptr) return;
    Vexa_Close(device);
    device = nullptr;
    lastState = 0;
    Status();
}

// Reads what is waiting on standard input. Returns false when the program
// should end (q, or the end of input).
bool HandleInput()
{
    char buffer[256];
    const ssize_t count = read(STDIN_FILENO, buffer, sizeof buffer);
    if (count <= 0) return false;
    for (ssize_t i = 0; i < count; ++i) {
        if (buffer[i] == 'q' || buffer[i] == 'Q') return false;
        if (buffer[i] == 's' || buffer[i] == 'S') ShowCounters();
        if (buffer[i] == '\n') {
            if (device == nullptr) {
                Open();
            } else {
                Close();
            }
        }
    }
    return true;
}

}  // namespace

int main()
{
    Open();
    bool running = true;
    while (running) {
        int waitMs = -1;
        if (device != nullptr) {
            const auto now = Clock::now();
            if (now >= nextTick) {
                // A frame that is not accepted is not retried: the next tick sends the next one.
                Vexa_Write(device, frame, sizeof frame, 10);
                ShowStateChange();
                nextTick += kTickPeriod;
                if (nextTick < now) nextTick = now + kTickPeriod;  // fell behind: skip missed ticks
            }
            waitMs = static_cast<int>(
                std::chrono::duration_cast<std::chrono::milliseconds>(nextTick - Clock::now()).count());
            if (waitMs < 0) waitMs = 0;
        }
        pollfd input = {STDIN_FILENO, POLLIN, 0};
        const int ready = poll(&input, 1, waitMs);
        if (ready > 0) running = HandleInput();
    }
    Close();
    return 0;
}
