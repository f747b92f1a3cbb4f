// The network bridge under load, through real UDP sockets on the loopback and
// simulated interfaces: the bridge's own program code (RunBridge, as `vexa
// bridge` runs it) in this process, its interfaces simulated USB devices
// served by a simulated host controller with 1 ms frames. A sender thread
// plays two sACN sources per universe (equal priority, so every universe is
// merged) at a fixed rate, each datagram carrying a marker in its slots
// (source A in slots 1-4, source B in 5-8, so the highest-level merge keeps
// both); the moment the library hands a frame holding a marker to the
// simulated interface is that datagram's arrival. Printed as one table:
//
//   - the bare UDP round trip on the loopback (two threads, blocking
//     sockets), beside what follows;
//   - per run: datagrams sent, counted by the bridge, dropped by the
//     receiving socket (the kernel's count) and lost between the two; frames
//     written and replaced (a newer merge came before the interface took
//     the frame: its datagrams never reach the interface alone, by design);
//     datagram sent -> frame at the interface, p50/p99/max; the CPU the
//     bridge's threads spent (its I/O thread, the interfaces' threads and
//     the library's), as % of one core, and beside it the whole process
//     less the sender thread, the simulated host's thread and this thread,
//     which stand in for the network, the hardware and the harness.
//
// Runs: 16 and 64 universes x 44 packets/s per source, and 64 universes with
// one second at ten times the rate. Sends only to 127.0.0.1 and refuses to
// run outside a private network namespace holding nothing but the loopback
// (bench/run_bridge_bench.sh makes one).
//
// A plain program, not a Google Benchmark: what is set is an offered rate for
// a fixed time, not an iteration count chosen by the harness.
//
//   bridge_bench [--seconds S] [--log FILE]
#define VEXA_STATIC  // linked with the library's objects
#include "vexa.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_interfaces.h"
#include "os/os_seams.h"
#include "program/bridge_run.h"
#include "sacn/sacn_encode.h"
#include "sim/sim_usb.h"
#include "thread_cpu.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kSenderThread = "bench-send";
constexpr const char* kHostThread = "vexa-sim-host";
// The bridge's I/O thread; the interfaces' threads it starts take its name.
constexpr const char* kBridgeThread = "bridge-io";
constexpr uint16_t kSacnPort = 5568;
constexpr int kFirstId = 7001;

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

// --- where it may run ---------------------------------------------------------

// Empty when this process is in a network namespace of its own whose only
// interface is the loopback, up; else why not.
std::string WhyNotPrivateLoopback()
{
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) != 0) return "cannot read /proc/self/ns/net";
    if (stat("/proc/1/ns/net", &init) == 0 && self.st_ino == init.st_ino && self.st_dev == init.st_dev) {
        return "this is the machine's own network namespace";
    }
    struct if_nameindex* names = if_nameindex();
    if (names == nullptr) return "cannot list the network interfaces";
    std::string others;
    for (const struct if_nameindex* n = names; n->if_index != 0; ++n) {
        if (std::strcmp(n->if_name, "lo") != 0) others += std::string(others.empty() ? "" : ", ") + n->if_name;
    }
    if_freenameindex(names);
    if (!others.empty()) return "network interfaces other than the loopback are here: " + others;
    ifaddrs* list = nullptr;
    bool up = false;
    if (getifaddrs(&list) == 0) {
        for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
            if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) != 0) up = true;
        }
        freeifaddrs(list);
    }
    return up ? std::string() : "the loopback is not up (ip link set lo up)";
}

// --- CPU time ---------------------------------------------------------------------

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double ClockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return Seconds(now);
}


double TaskCpuSeconds(long tid)
{
    uint64_t runNs = 0;
    std::ifstream("/proc/self/task/" + std::to_string(tid) + "/schedstat") >> runNs;
    return static_cast<double>(runNs) * 1e-9;
}

// The bridge's share: its I/O thread, the interfaces' threads (which take the
// I/O thread's name) and the library's threads (worker, USB events), each
// from the scheduler's account; beside it, as a check, the whole process
// less the sender, the simulated host and this thread.
struct CpuMark {
    double process, sender, host, harness, io, library, named;
    Clock::time_point wall;
};

CpuMark MarkCpu(long ioTid)
{
    return {ClockSeconds(CLOCK_PROCESS_CPUTIME_ID),
            NamedThreadsCpuSeconds(kSenderThread),
            NamedThreadsCpuSeconds(kHostThread),
            ClockSeconds(CLOCK_THREAD_CPUTIME_ID),
            TaskCpuSeconds(ioTid),
            NamedThreadsCpuSeconds("vexa-worker") + NamedThreadsCpuSeconds("vexa-usb-events"),
            NamedThreadsCpuSeconds(kBridgeThread),
            Clock::now()};
}

// --- markers: when each datagram was sent, when its frame reached an interface --

struct Markers {
    std::vector<int64_t> sentNs;
    std::unique_ptr<std::atomic<int64_t>[]> seenNs;
    size_t count = 0;

    explicit Markers(size_t n) : sentNs(n, 0), seenNs(new std::atomic<int64_t>[n]), count(n)
    {
        for (size_t i = 0; i < n; ++i) seenNs[i].store(0);
    }
    void Seen(uint32_t marker, int64_t now)
    {
        if (marker == 0 || marker > count) return;
        int64_t none = 0;
        seenNs[marker - 1].compare_exchange_strong(none, now);
    }
};

std::atomic<Markers*> markers{nullptr};

// Frame byte f's place in the packet stream the library writes: 64-byte
// packets of a header byte and seven groups of a flag byte and eight bytes.
size_t StreamIndex(size_t f) { return (f / 56) * 64 + 1 + ((f % 56) / 8) * 9 + 1 + f % 8; }

uint32_t MarkerAt(const uint8_t* stream, uint32_t length, size_t firstSlot)
{
    uint32_t m = 0;
    for (size_t f = firstSlot; f < firstSlot + 4; ++f) {
        const size_t at = StreamIndex(f);
        if (at >= length) return 0;
        m = (m << 8) | stream[at];
    }
    return m;
}

const os::UsbOps* simOps = nullptr;
os::UsbOps watchedOps{};

os::UsbResult WatchedWritePipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                               uint32_t* transferred, os::UsbOverlapped* ov)
{
    if (Markers* m = markers.load(std::memory_order_acquire)) {
        const int64_t now = NowNs();
        m->Seen(MarkerAt(buffer, length, 1), now);
        m->Seen(MarkerAt(buffer, length, 5), now);
    }
    return simOps->writePipe(iface, pipe, buffer, length, transferred, ov);
}

// --- the rig: simulated interfaces 7001 and on -------------------------------------

void NameHostThread() { pthread_setname_np(pthread_self(), kHostThread); }

common::FakeSystem attached;

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// Members go in reverse order: the devices before the host, the tables last.
class Rig {
public:
    explicit Rig(int count)
    {
        simOps = sim::Table();
        watchedOps = *simOps;
        watchedOps.writePipe = WatchedWritePipe;
        os::InstallUsbOps(&watchedOps);
        host = std::make_unique<sim::SimHost>(&NameHostThread);
        attached = common::FakeSystem();
        common::currentFakeSystem = &attached;
        for (int n = 0; n < count; ++n) {
            const std::string path = "\\\\?\\sim#bridgebench#" + std::to_string(n);
            devices.push_back(std::make_unique<sim::SimDevice>(path));
            devices.back()->UseHost(host.get());
            attached.classes[0].members.push_back(
                {Utf16(path), Utf16("USB\\VID_0000&PID_0000\\" + std::to_string(kFirstId + n)), false, u""});
        }
        os::InstallInterfaceSource(common::FakeSource());
    }
    ~Rig()
    {
        devices.clear();
        host.reset();
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
        os::InstallUsbOps(nullptr);
    }
    Rig(const Rig&) = delete;
    Rig& operator=(const Rig&) = delete;

    bool AllOpen() const
    {
        for (const auto& d : devices) {
            if (!d->IsOpen()) return false;
        }
        return true;
    }
    // Forgets what the devices recorded (long runs keep no record).
    void Drain()
    {
        for (auto& d : devices) d->TakeWrites();
    }

    std::unique_ptr<sim::SimHost> host;
    std::vector<std::unique_ptr<sim::SimDevice>> devices;
};

// --- the sender: two sACN sources per universe ------------------------------------

struct Phase {
    double rateHz;  // per source and universe
    double seconds;
    bool measured;
};

// Every datagram of a run, evenly spaced within each phase: datagram i of a
// phase goes to stream i % streams (stream s: universe s / 2 + 1, source s % 2).
struct Schedule {
    struct Entry {
        int64_t dueNs;  // from the start
        uint32_t stream;
        bool measured;
    };
    std::vector<Entry> entries;

    Schedule(const std::vector<Phase>& phases, uint32_t streams)
    {
        double start = 0;
        for (const Phase& p : phases) {
            const auto n = static_cast<size_t>(p.rateHz * p.seconds * streams);
            const double gap = 1.0 / (p.rateHz * streams);
            for (size_t i = 0; i < n; ++i) {
                entries.push_back({static_cast<int64_t>((start + static_cast<double>(i) * gap) * 1e9),
                                   static_cast<uint32_t>(i % streams), p.measured});
            }
            start += p.seconds;
        }
    }
};

int UdpSocket()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) std::perror("socket");
    return fd;
}

sockaddr_in Loopback(uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

// Sends the schedule; returns the datagrams that could not be sent.
uint64_t Send(const Schedule& schedule, uint32_t streams, Markers* m, std::atomic<bool>* measuring)
{
    pthread_setname_np(pthread_self(), kSenderThread);
    const int fd = UdpSocket();
    if (fd < 0) return schedule.entries.size();
    const sockaddr_in to = Loopback(kSacnPort);
    bridge::sacn::SourceInfo sources[2];
    for (int s = 0; s < 2; ++s) {
        std::memset(sources[s].cid.bytes, 0xA0 + s, sizeof sources[s].cid.bytes);
        sources[s].name = s == 0 ? "bench A" : "bench B";
    }
    std::vector<uint8_t> sequence(streams, 0);
    uint8_t slots[512] = {};
    for (size_t i = 0; i < sizeof slots; ++i) slots[i] = static_cast<uint8_t>(i * 7);
    uint8_t packet[bridge::sacn::layout::kDataMax];
    uint64_t failed = 0;
    const int64_t start = NowNs();
    for (size_t i = 0; i < schedule.entries.size(); ++i) {
        const Schedule::Entry& e = schedule.entries[i];
        const int64_t due = start + e.dueNs;
        if (NowNs() < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - NowNs()));
        if (e.measured && !measuring->load()) measuring->store(true);
        const uint32_t source = e.stream % 2;
        bridge::sacn::DataHeader header;
        header.universe = static_cast<uint16_t>(e.stream / 2 + 1);
        header.sequence = sequence[e.stream]++;
        // The marker in this source's four slots, the other source's four 0:
        // the highest level of each slot is the marker that sent it.
        const uint32_t marker = static_cast<uint32_t>(i + 1);
        uint8_t* mine = slots + source * 4;
        uint8_t* theirs = slots + (1 - source) * 4;
        for (int b = 0; b < 4; ++b) mine[b] = static_cast<uint8_t>(marker >> (24 - 8 * b));
        std::memset(theirs, 0, 4);
        const size_t size =
            bridge::sacn::EncodeData(sources[source], header, slots, sizeof slots, packet, sizeof packet);
        m->sentNs[i] = NowNs();
        if (sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(size))
            ++failed;
    }
    close(fd);
    return failed;
}

// The kernel's drop count of the sockets bound to `port` (this namespace's
// /proc/net/udp, last column).
uint64_t SocketDrops(uint16_t port)
{
    std::ifstream table("/proc/net/udp");
    std::string line;
    std::getline(table, line);
    uint64_t drops = 0;
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, field;
        fields >> slot >> local;
        const size_t colon = local.find(':');
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        std::string last;
        while (fields >> field) last = field;
        drops += std::stoull(last);
    }
    return drops;
}

// --- one run --------------------------------------------------------------------------

struct Quantiles {
    double p50 = 0, p99 = 0, max = 0;
    size_t samples = 0;
};

Quantiles QuantilesOf(std::vector<double> v)
{
    Quantiles q;
    q.samples = v.size();
    if (v.empty()) return q;
    std::sort(v.begin(), v.end());
    const auto at = [&](double f) {
        return v[std::min(v.size() - 1, static_cast<size_t>(f * static_cast<double>(v.size())))];
    };
    q.p50 = at(0.50), q.p99 = at(0.99), q.max = v.back();
    return q;
}

struct RunResult {
    std::string name;
    uint64_t sent = 0, sendFailed = 0, counted = 0, outOfOrder = 0, socketDrops = 0;
    uint64_t written = 0, replaced = 0, notSeen = 0;
    Quantiles latencyUs;
    double bridgeCpuPct = 0, hostCpuPct = 0, ioCpuPct = 0, libraryCpuPct = 0, writersCpuPct = 0;
    double processLessOthersPct = 0;
    bool ok = true;
    std::string error;
};

RunResult Run(const std::string& name, int universes, const std::vector<Phase>& phases)
{
    RunResult r;
    r.name = name;
    Rig rig(universes);
    bridge::program::BridgeConfig config;
    for (int u = 0; u < universes; ++u) {
        bridge::program::Mapping m;
        m.protocol = bridge::program::Protocol::Sacn;
        m.universe = static_cast<uint16_t>(u + 1);
        m.interfaceId = std::to_string(kFirstId + u);
        config.mappings.push_back(m);
    }
    config.network.bind = "127.0.0.1";
    config.statusInterval = 0;
    std::string error;
    if (!bridge::program::CheckConfig(config, &error)) {
        r.ok = false, r.error = error;
        return r;
    }
    bridge::program::BridgeStatus last;
    std::atomic<int> exitStatus{-1};
    std::atomic<long> ioTid{0};
    std::thread bridgeThread([&] {
        pthread_setname_np(pthread_self(), kBridgeThread);
        ioTid = static_cast<long>(syscall(SYS_gettid));
        exitStatus = bridge::program::RunBridge(config, &last);
    });
    const auto openBy = Clock::now() + std::chrono::seconds(60);
    while (!rig.AllOpen() && exitStatus < 0 && Clock::now() < openBy)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    if (!rig.AllOpen()) {
        r.ok = false, r.error = "the bridge did not open every interface";
    } else {
        const uint32_t streams = static_cast<uint32_t>(universes) * 2;
        const Schedule schedule(phases, streams);
        Markers m(schedule.entries.size());
        markers.store(&m, std::memory_order_release);
        std::atomic<bool> measuring{false};
        std::atomic<bool> sent{false};
        std::atomic<bool> marked{false};
        std::thread sender([&] {
            r.sendFailed = Send(schedule, streams, &m, &measuring);
            sent = true;
            // Alive until its CPU time has been read (an ended thread's is
            // gone from /proc).
            while (!marked) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        });
        while (!measuring && !sent) {
            rig.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        const CpuMark before = MarkCpu(ioTid);
        while (!sent) {
            rig.Drain();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const CpuMark after = MarkCpu(ioTid);
        marked = true;
        sender.join();
        // The last frames reach the interfaces.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        r.socketDrops = SocketDrops(kSacnPort);
        markers.store(nullptr, std::memory_order_release);
        const double wall = std::chrono::duration<double>(after.wall - before.wall).count();
        const double others =
            (after.sender - before.sender) + (after.host - before.host) + (after.harness - before.harness);
        r.processLessOthersPct = 100.0 * ((after.process - before.process) - others) / wall;
        r.writersCpuPct = 100.0 * ((after.named - before.named) - (after.io - before.io)) / wall;
        r.hostCpuPct = 100.0 * (after.host - before.host) / wall;
        r.ioCpuPct = 100.0 * (after.io - before.io) / wall;
        r.libraryCpuPct = 100.0 * (after.library - before.library) / wall;
        r.bridgeCpuPct = r.ioCpuPct + r.libraryCpuPct + r.writersCpuPct;
        std::vector<double> latencies;
        for (size_t i = 0; i < schedule.entries.size(); ++i) {
            if (!schedule.entries[i].measured) continue;
            const int64_t seen = m.seenNs[i].load();
            if (seen == 0) {
                ++r.notSeen;
            } else {
                latencies.push_back(static_cast<double>(seen - m.sentNs[i]) * 1e-3);
            }
        }
        r.latencyUs = QuantilesOf(std::move(latencies));
        r.sent = schedule.entries.size();
    }
    // The bridge ends as on SIGTERM (its signal set takes it).
    if (exitStatus < 0) kill(getpid(), SIGTERM);
    bridgeThread.join();
    for (const bridge::program::UniverseStatus& u : last.universes) {
        r.counted += u.packets;
        r.outOfOrder += u.outOfOrder;
        r.written += u.framesWritten;
        r.replaced += u.framesReplaced;
    }
    if (exitStatus != 0 && r.ok)
        r.ok = false, r.error = "the bridge ended with status " + std::to_string(exitStatus.load());
    return r;
}

// --- the bare round trip ------------------------------------------------------------

Quantiles BareRoundTrip(int trips)
{
    const int a = UdpSocket();
    const int b = UdpSocket();
    sockaddr_in addrA = Loopback(0);
    sockaddr_in addrB = Loopback(0);
    socklen_t len = sizeof addrA;
    bind(a, reinterpret_cast<sockaddr*>(&addrA), sizeof addrA);
    bind(b, reinterpret_cast<sockaddr*>(&addrB), sizeof addrB);
    getsockname(a, reinterpret_cast<sockaddr*>(&addrA), &len);
    len = sizeof addrB;
    getsockname(b, reinterpret_cast<sockaddr*>(&addrB), &len);
    const int total = trips + 200;  // the first 200 warm up
    std::thread echo([&] {
        uint8_t buffer[700];
        for (int i = 0; i < total; ++i) {
            const ssize_t n = recv(b, buffer, sizeof buffer, 0);
            if (n <= 0) return;
            sendto(b, buffer, static_cast<size_t>(n), 0, reinterpret_cast<const sockaddr*>(&addrA), sizeof addrA);
        }
    });
    std::vector<double> rtt;
    uint8_t buffer[638] = {};  // the size of a full sACN data packet
    for (int i = 0; i < total; ++i) {
        const int64_t start = NowNs();
        sendto(a, buffer, sizeof buffer, 0, reinterpret_cast<const sockaddr*>(&addrB), sizeof addrB);
        if (recv(a, buffer, sizeof buffer, 0) <= 0) break;
        if (i >= 200) rtt.push_back(static_cast<double>(NowNs() - start) * 1e-3);
    }
    echo.join();
    close(a);
    close(b);
    return QuantilesOf(std::move(rtt));
}

std::string LoadAverage()
{
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text;
}

void PrintRow(const RunResult& r)
{
    if (!r.ok) {
        std::printf("%-26s FAILED: %s\n", r.name.c_str(), r.error.c_str());
        return;
    }
    const uint64_t lost = r.sent > r.counted + r.sendFailed ? r.sent - r.counted - r.sendFailed : 0;
    std::printf("%-26s %8llu %8llu %6llu %6llu %8llu %8llu %7.0f %7.0f %7.0f %7.2f %6.2f\n", r.name.c_str(),
                static_cast<unsigned long long>(r.sent), static_cast<unsigned long long>(r.counted),
                static_cast<unsigned long long>(r.socketDrops), static_cast<unsigned long long>(lost),
                static_cast<unsigned long long>(r.written), static_cast<unsigned long long>(r.replaced),
                r.latencyUs.p50, r.latencyUs.p99, r.latencyUs.max, r.bridgeCpuPct, r.hostCpuPct);
    std::printf("%-26s   CPU: I/O thread %.2f %%, library's threads %.2f %%, writer threads %.2f %%; process less "
                "sender, host and harness %.2f %%\n",
                "", r.ioCpuPct, r.libraryCpuPct, r.writersCpuPct, r.processLessOthersPct);
    if (r.sendFailed != 0 || r.outOfOrder != 0) {
        std::printf("%-26s   (%llu not sent, %llu out of order)\n", "", static_cast<unsigned long long>(r.sendFailed),
                    static_cast<unsigned long long>(r.outOfOrder));
    }
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 10;
    std::string log = "/dev/null";
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--seconds") == 0 && i + 1 < argc) {
            seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--log") == 0 && i + 1 < argc) {
            log = argv[++i];
        } else {
            std::fprintf(stderr, "usage: %s [--seconds S] [--log FILE]\n", argv[0]);
            return 2;
        }
    }
    const std::string why = WhyNotPrivateLoopback();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "bridge_bench: refusing to run: %s. It sends datagrams and must run in a private network "
                     "namespace with only the loopback up: bench/run_bridge_bench.sh\n",
                     why.c_str());
        return 1;
    }
    // The bridge's log lines go to the log file, the table to standard output.
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) return 1;

    std::printf("bridge_bench: load average at start %s\n", LoadAverage().c_str());
    const Quantiles rtt = BareRoundTrip(5000);
    std::printf("bare UDP round trip on the loopback (638-byte datagrams, %zu trips): p50 %.0f us, p99 %.0f us, "
                "max %.0f us\n\n",
                rtt.samples, rtt.p50, rtt.p99, rtt.max);
    std::printf("%-26s %8s %8s %6s %6s %8s %8s %7s %7s %7s %7s %6s\n", "run (2 sources/universe)", "sent", "counted",
                "sockdr", "lost", "written", "replaced", "p50 us", "p99 us", "max us", "CPU %", "host %");
    const double warm = 1;
    std::vector<RunResult> results;
    results.push_back(Run("16 univ x 44 Hz", 16, {{44, warm, false}, {44, seconds, true}}));
    PrintRow(results.back());
    results.push_back(Run("64 univ x 44 Hz", 64, {{44, warm, false}, {44, seconds, true}}));
    PrintRow(results.back());
    results.push_back(Run("64 univ, 1 s at 440 Hz", 64, {{44, warm, false}, {440, 1, true}, {44, 1, false}}));
    PrintRow(results.back());
    std::printf("\nsent: datagrams sent; counted: taken by the bridge; sockdr: dropped by the receiving socket "
                "(kernel);\nlost: sent and not counted; written/replaced: frames to the interfaces and frames a newer "
                "merge\nreplaced before they went out; p50/p99/max: datagram sent -> its frame handed to the "
                "interface\n(measured phase; datagrams whose frame was replaced have no sample); CPU %%: the bridge's "
                "threads\n(I/O, interfaces', library's) in %% of one core; host %%: the simulated host.\n");
    std::printf("bridge_bench: load average at end %s\n", LoadAverage().c_str());

    bool met = true;
    for (const RunResult& r : results) {
        if (!r.ok) return 1;
        met = met && r.socketDrops == 0 && r.counted + r.sendFailed >= r.sent;
        if (r.name.rfind("64 univ x", 0) == 0) met = met && r.bridgeCpuPct < 5.0;
        if (r.name.find("440") == std::string::npos) met = met && r.latencyUs.p99 < 1000.0;
    }
    std::printf("targets (p99 < 1 ms at 44 Hz, 64 universes < 5 %% of a core, no datagram dropped): %s\n",
                met ? "met" : "MISSED");
    return 0;
}
