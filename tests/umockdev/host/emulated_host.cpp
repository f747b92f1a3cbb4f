// Runs a program against an emulated interface and reports what the
// interface received. The host builds a umockdev testbed holding one USB
// interface of the first class (serial 2468), serves its node with the
// usbfs-level simulated interface, and starts the program as its child: the
// child inherits the preload and the testbed (LD_PRELOAD, UMOCKDEV_DIR), so
// its library opens the emulated node and its ioctls reach this process's
// handler. The child's standard input is a pipe: the host presses Enter
// twice in the middle of the run (close, open again) and q at the end, as a
// user of the VexaLTest stand-in would.
//   umockdev-wrapper vexa_emulated_host [--seconds N] [--echo] [--run-to-end] -- program [args...]
// --echo: every frame the interface receives comes back on its input, as if
//   its output were wired to its input, so a program can read what it sent.
// --run-to-end: no keys are pressed; the program runs until it ends by itself,
//   and is killed when it has not ended within N seconds. The host's exit
//   status is then the program's (the caller judges the report).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "engines/packet_stream.h"
#include "testbed.h"

namespace {

using Clock = std::chrono::steady_clock;

void SleepSeconds(double s) { std::this_thread::sleep_for(std::chrono::duration<double>(s)); }

// The frame length whose packet stream is `stream` bytes long; 0 if none.
uint32_t FrameLengthOf(size_t stream)
{
    for (uint32_t n = 1; n <= kDmxFrameSize; ++n) {
        if (PacketStreamLength(n) == stream) return n;
    }
    return 0;
}

pid_t Spawn(char** argv, int* input)
{
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        dup2(fds[0], STDIN_FILENO);
        close(fds[0]);
        close(fds[1]);
        execvp(argv[0], argv);
        std::perror(argv[0]);
        _exit(127);
    }
    close(fds[0]);
    *input = fds[1];
    return child;
}

void Press(int input, const char* keys)
{
    if (write(input, keys, std::strlen(keys)) < 0) std::perror("stdin of the program");
}

// The child's exit status; it is killed if it does not end within limit seconds.
int Reap(pid_t child, double limit)
{
    const auto end = Clock::now() + std::chrono::duration<double>(limit);
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (Clock::now() > end) {
            std::fprintf(stderr, "the program did not end; killed\n");
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        SleepSeconds(0.02);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Frames per second from the median interval between frames, so the pause
// while the device was closed does not count.
double FramesPerSecond(std::vector<double> times)
{
    if (times.size() < 2) return 0;
    std::vector<double> gaps;
    for (size_t i = 1; i < times.size(); ++i) gaps.push_back(times[i] - times[i - 1]);
    std::sort(gaps.begin(), gaps.end());
    const double median = gaps[gaps.size() / 2];
    return median > 0 ? 1000.0 / median : 0;
}

// Feeds each OUT transfer back as IN packets until stop is set. Input packets
// have the output layout, so a transfer goes back as it came, cut into
// packets of the endpoint's size.
void Echo(umock::UsbfsInterface& device, const std::atomic<bool>& stop)
{
    size_t echoed = 0;
    while (!stop.load()) {
        const std::vector<umock::Bytes> writes = device.Writes();
        for (; echoed < writes.size(); ++echoed) {
            const umock::Bytes& w = writes[echoed];
            for (size_t at = 0; at < w.size(); at += umock::kPacketSize) {
                const size_t end = std::min(w.size(), at + umock::kPacketSize);
                device.FeedIn(umock::Bytes(w.begin() + static_cast<std::ptrdiff_t>(at),
                                           w.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        }
        SleepSeconds(0.002);
    }
}

int Report(const umock::UsbfsInterface& device, double seconds, int exitStatus, bool pressedKeys)
{
    const std::vector<umock::Bytes> writes = device.Writes();
    std::printf("\n=== What the interface received (the interface is SIMULATED: an emulated USB device\n"
                "    in a umockdev testbed, served at the usbfs level by the test handler; no hardware)\n");
    std::printf("run: %.1f s%s; program exit status %d\n", seconds,
                pressedKeys ? ", closed and opened again once through Enter" : "", exitStatus);
    int timings = 0;
    for (const umock::ControlRecord& c : device.Controls()) {
        if (c.setup[0] != 0x42 || c.setup[1] != 0x03 || c.data.size() < 3) continue;
        ++timings;
        std::printf("timing values (vendor control transfer 0x42/0x03): %u %u %u\n", c.data[0], c.data[1], c.data[2]);
    }
    std::printf("frames on OUT endpoint 0x02: %zu\n", writes.size());
    if (!writes.empty()) {
        std::printf("frame length: %u bytes (packet stream of %zu bytes)\n", FrameLengthOf(writes[0].size()),
                    writes[0].size());
        const bool same =
            std::all_of(writes.begin(), writes.end(), [&](const umock::Bytes& w) { return w == writes[0]; });
        std::printf("all frames identical: %s\n", same ? "yes" : "no");
    }
    std::printf("frames per second: %.1f\n", FramesPerSecond(device.WriteTimes()));
    return exitStatus == 0 && timings > 0 && !writes.empty() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 5;
    bool echo = false;
    bool runToEnd = false;
    int first = 1;
    for (;;) {
        if (first + 1 < argc && std::strcmp(argv[first], "--seconds") == 0) {
            seconds = std::atof(argv[first + 1]);
            first += 2;
        } else if (first < argc && std::strcmp(argv[first], "--echo") == 0) {
            echo = true;
            ++first;
        } else if (first < argc && std::strcmp(argv[first], "--run-to-end") == 0) {
            runToEnd = true;
            ++first;
        } else {
            break;
        }
    }
    if (first < argc && std::strcmp(argv[first], "--") == 0) ++first;
    if (first >= argc || seconds <= 1) {
        std::fprintf(stderr,
                     "usage: umockdev-wrapper %s [--seconds N>1] [--echo] [--run-to-end] -- program [args...]\n",
                     argv[0]);
        return 2;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
        std::fprintf(stderr, "%s: run it under umockdev-wrapper\n", argv[0]);
        return 2;
    }
    umock::Testbed bed;
    umock::UsbfsInterface* device = bed.AddUsb({"1-1", 2, "2468"});
    std::atomic<bool> stop{false};
    std::thread echoer;
    if (echo) echoer = std::thread(Echo, std::ref(*device), std::cref(stop));
    int input = -1;
    const pid_t child = Spawn(argv + first, &input);
    if (child < 0) {
        stop = true;
        if (echoer.joinable()) echoer.join();
        return 2;
    }
    const auto start = Clock::now();
    int status = -1;
    if (runToEnd) {
        close(input);
        status = Reap(child, seconds);
    } else {
        SleepSeconds(seconds * 0.4);
        Press(input, "\n");  // close
        SleepSeconds(0.5);
        Press(input, "\n");  // open again
        SleepSeconds(seconds * 0.6 - 0.5);
        Press(input, "q\n");
        close(input);
        status = Reap(child, 10);
    }
    stop = true;
    if (echoer.joinable()) echoer.join();
    const double ran = std::chrono::duration<double>(Clock::now() - start).count();
    const int verdict = Report(*device, ran, status, !runToEnd);
    return runToEnd ? (status < 0 ? 1 : status) : verdict;
}
