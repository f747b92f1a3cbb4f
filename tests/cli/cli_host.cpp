// Runs a program against an emulated interface, as a person at a machine
// with one interface plugged in would, and writes down what the interface
// received. The host builds a umockdev testbed with one USB interface
// (identifier 2468, node /dev/bus/usb/001/002), serves it with the
// usbfs-level simulated interface and runs the program as its child, which
// inherits the preload, the testbed and the host's standard input, output
// and error. Frames for the interface to receive come from a feed file
// (a FIFO works) of lines:
//   frame SC V1 V2 ...   a full 513-byte frame: start code, then slot values
//                        from slot 1 (the rest 0)
//   sleep S              a pause of S seconds
//   wait-write           a pause until the interface has received a frame
//                        (at most 10 s)
//   unplug               the interface is unplugged: its transfers end, it
//                        leaves sysfs and the udev database
//   replug               it is plugged in again, at the next device number
//                        with the same serial (so the same identifier)
// When the program has ended, the report file gets one line per control
// transfer and per frame received on the OUT pipe (of every plug-in, in turn):
//   timing V1 V2 V3
//   frame LENGTH START V1,V2,...        (slot values of the frame)
// (with --times, each frame line ends in the time its transfer arrived, in
// milliseconds on the steady clock) and the host exits with the program's
// exit status.
//   umockdev-wrapper vexa_cli_host [--none] [--feed F] [--report F] [--times] -- program [args...]
// --none: the testbed has no interface at all. The host ignores Ctrl-C
// (SIGINT), which the program gets.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/frames.h"
#include "testbed.h"

namespace {

// The frame bytes of an OUT packet stream: each 64-byte packet is a header
// byte and groups of a flag byte and eight data bytes.
umock::Bytes DecodeStream(const umock::Bytes& stream)
{
    umock::Bytes frame;
    for (size_t packet = 0; packet < stream.size(); packet += umock::kPacketSize) {
        const size_t end = std::min(stream.size(), packet + umock::kPacketSize);
        for (size_t at = packet + 1; at < end; at += 9) {
            for (size_t i = at + 1; i < std::min(end, at + 9); ++i) frame.push_back(stream[i]);
        }
    }
    return frame;
}

// The emulated system and the interface in it: one simulated interface per
// plug-in, the newest one plugged in (unless unplugged).
struct Emulation {
    umock::Testbed bed;
    std::vector<umock::UsbfsInterface*> plugins;
    bool plugged = false;

    static constexpr const char* kSysname = "1-1";
    void Plug()
    {
        plugins.push_back(bed.AddUsb({kSysname, 2 + static_cast<uint32_t>(plugins.size()), "2468"}));
        plugged = true;
    }
    void Unplug()
    {
        if (!plugged) return;
        plugins.back()->Unplug();
        bed.RemoveUsb(kSysname);
        plugged = false;
    }
};

// Serves the feed's lines until stop is set.
void ServeFeed(const std::string& path, Emulation* emulation, const std::atomic<bool>* stop)
{
    // Read and write, so that a FIFO neither blocks the open nor ends when
    // its writer closes it.
    const int fd = open(path.c_str(), O_RDWR);
    if (fd < 0) {
        std::perror(path.c_str());
        return;
    }
    std::string pending;
    while (!*stop) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 50) <= 0) continue;
        char buffer[4096];
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n <= 0) break;  // a plain file has been read to its end
        pending.append(buffer, static_cast<size_t>(n));
        size_t newline = 0;
        while ((newline = pending.find('\n')) != std::string::npos) {
            std::istringstream line(pending.substr(0, newline));
            pending.erase(0, newline + 1);
            std::string word;
            line >> word;
            if (word == "sleep") {
                double seconds = 0;
                line >> seconds;
                std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
            } else if (word == "frame" && emulation->plugged) {
                umock::Bytes frame(513, 0);
                unsigned value = 0;
                for (size_t i = 0; i < frame.size() && line >> value; ++i) frame[i] = static_cast<uint8_t>(value);
                common::FeedFullFrame(*emulation->plugins.back(), frame);
            } else if (word == "wait-write" && emulation->plugged) {
                const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
                while (!*stop && emulation->plugins.back()->Writes().empty() && std::chrono::steady_clock::now() < end)
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            } else if (word == "unplug") {
                emulation->Unplug();
            } else if (word == "replug" && !emulation->plugged) {
                emulation->Plug();
            }
        }
    }
    close(fd);
}

void WriteReport(const std::string& path, const std::vector<umock::UsbfsInterface*>& plugins, bool times)
{
    FILE* out = std::fopen(path.c_str(), "w");
    if (out == nullptr) {
        std::perror(path.c_str());
        return;
    }
    for (const umock::UsbfsInterface* device : plugins) {
        for (const umock::ControlRecord& c : device->Controls()) {
            if (c.setup[0] == 0x42 && c.setup[1] == 0x03 && c.data.size() >= 3)
                std::fprintf(out, "timing %u %u %u\n", c.data[0], c.data[1], c.data[2]);
        }
        const std::vector<umock::Bytes> writes = device->Writes();
        const std::vector<double> at = device->WriteTimes();
        for (size_t w = 0; w < writes.size(); ++w) {
            const umock::Bytes frame = DecodeStream(writes[w]);
            if (frame.empty()) continue;
            std::fprintf(out, "frame %zu %u ", frame.size(), frame[0]);
            for (size_t i = 1; i < frame.size(); ++i) std::fprintf(out, "%s%u", i == 1 ? "" : ",", frame[i]);
            if (times && w < at.size()) std::fprintf(out, " %.3f", at[w]);
            std::fprintf(out, "\n");
        }
    }
    std::fclose(out);
}

}  // namespace

int main(int argc, char** argv)
{
    bool none = false;
    std::string feed;
    std::string report;
    bool times = false;
    int first = 1;
    for (; first < argc && std::strcmp(argv[first], "--") != 0; ++first) {
        if (std::strcmp(argv[first], "--none") == 0) {
            none = true;
        } else if (std::strcmp(argv[first], "--feed") == 0 && first + 1 < argc) {
            feed = argv[++first];
        } else if (std::strcmp(argv[first], "--times") == 0) {
            times = true;
        } else if (std::strcmp(argv[first], "--report") == 0 && first + 1 < argc) {
            report = argv[++first];
        } else {
            break;
        }
    }
    if (first >= argc || std::strcmp(argv[first], "--") != 0 || first + 1 >= argc) {
        std::fprintf(stderr,
                     "usage: umockdev-wrapper %s [--none] [--feed F] [--report F] [--times] -- program [args...]\n",
                     argv[0]);
        return 125;
    }
    const char* preload = std::getenv("LD_PRELOAD");
    if (preload == nullptr || std::strstr(preload, "umockdev") == nullptr) {
        std::fprintf(stderr, "%s: run it under umockdev-wrapper\n", argv[0]);
        return 125;
    }
    Emulation emulation;
    if (!none) emulation.Plug();
    std::atomic<bool> stop{false};
    std::thread feeder;
    // With --none too: its "replug" plugs the interface in for the first time.
    if (!feed.empty()) feeder = std::thread(ServeFeed, feed, &emulation, &stop);

    // Ctrl-C in the program's terminal is for the program: the host outlives
    // it to write the report.
    signal(SIGINT, SIG_IGN);
    const pid_t child = fork();
    if (child == 0) {
        signal(SIGINT, SIG_DFL);
        execvp(argv[first + 1], argv + first + 1);
        std::perror(argv[first + 1]);
        _exit(127);
    }
    int status = 0;
    while (child > 0 && waitpid(child, &status, 0) < 0) {
    }
    stop = true;
    if (feeder.joinable()) feeder.join();
    if (!none && !report.empty()) WriteReport(report, emulation.plugins, times);
    if (child < 0) return 125;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
