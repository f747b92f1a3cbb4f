/*
 * Puts simulated USB interfaces under the library and measures which frames reach them and how
 * much CPU each group of threads uses. Rig installs a copy of the simulator's function table with
 * its write function replaced: each transfer is counted, searched for datagram markers and passed
 * on to the simulator. WatchFrames sets the Markers that take the sighting times. The hook, tables
 * and device list are file-level state, so only one Rig may exist at a time. SharesBetween turns
 * two MarkCpu snapshots into percentages of one core.
 */
#include "bridge_bench_rig.h"

#include <pthread.h>
#include <time.h>

#include <fstream>

#include "common/fake_interfaces.h"
#include "os/os_seams.h"
#include "thread_cpu.h"

namespace bench {

int64_t NowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
}

Markers::Markers(size_t n, size_t markedSources)
    : sentNs(n, 0), seenNs(new std::atomic<int64_t>[n]), count(n), sources(markedSources)
{
    for (size_t i = 0; i < n; ++i) seenNs[i].store(0);
}

void Markers::Seen(uint32_t marker, int64_t now)
{
    // A marker is the datagram's index plus one, so 0 means none and count itself is the last
    // valid value.
    if (marker == 0 || marker > count) return;
    int64_t none = 0;
    // Only an entry still at 0 is written: a later frame with the same marker, from whichever
    // thread, leaves the first time in place.
    seenNs[marker - 1].compare_exchange_strong(none, now);
}

namespace {

std::atomic<Markers*> watched{nullptr};
std::atomic<uint64_t> frames{0};
const os::UsbOps* simOps = nullptr;
os::UsbOps watchedOps{};
common::FakeSystem attached;

// Frame byte f's place in the packet stream the library writes: 64-byte
// packets of a header byte and seven groups of a flag byte and eight bytes.
size_t StreamIndex(size_t f) { return (f / 56) * 64 + 1 + ((f % 56) / 8) * 9 + 1 + f % 8; }

// Reads four frame bytes, high byte first, stepping over the header and flag bytes between them.
// From slot 5 the bytes lie at stream indexes 7, 8, 9 and 11, since 10 is a flag byte. A transfer
// too short for them gives 0, which Seen ignores.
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

os::UsbResult WatchedWritePipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length,
                               uint32_t* transferred, os::UsbOverlapped* ov)
{
    frames.fetch_add(1, std::memory_order_relaxed);
    if (Markers* m = watched.load(std::memory_order_acquire)) {
        const int64_t now = NowNs();
        // One merged frame can carry the markers of several sources, so each source's four slots
        // are read.
        for (size_t k = 0; k < m->sources; ++k) m->Seen(MarkerAt(buffer, length, m->firstSlot + 4 * k), now);
    }
    return simOps->writePipe(iface, pipe, buffer, length, transferred, ov);
}

void NameHostThread() { pthread_setname_np(pthread_self(), kHostThread); }

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

double Seconds(const timespec& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9; }

double ClockSeconds(clockid_t clock)
{
    timespec now{};
    clock_gettime(clock, &now);
    return Seconds(now);
}

}  // namespace

void WatchFrames(Markers* markers) { watched.store(markers, std::memory_order_release); }

uint64_t FramesToInterfaces() { return frames.load(); }

Rig::Rig(int count, bool wireTimed, bool realDiscovery) : realDiscovery_(realDiscovery)
{
    simOps = sim::Table();
    watchedOps = *simOps;
    watchedOps.writePipe = WatchedWritePipe;
    os::InstallUsbOps(&watchedOps);
    host_ = std::make_unique<sim::SimHost>(&NameHostThread);
    attached = common::FakeSystem();
    for (int n = 0; n < count; ++n) {
        const std::string path = "\\\\?\\sim#bridgebench#" + std::to_string(n);
        devices_.push_back(std::make_unique<sim::SimDevice>(path));
        devices_.back()->UseHost(host_.get(), wireTimed ? kWireFrameMs : 0);
        attached.classes[0].members.push_back(
            {Utf16(path), Utf16("USB\\VID_0000&PID_0000\\" + std::to_string(kFirstId + n)), false, u""});
    }
    if (!realDiscovery_) {
        common::currentFakeSystem = &attached;
        os::InstallInterfaceSource(common::FakeSource());
    }
}

// The devices go before the host, the tables last.
Rig::~Rig()
{
    devices_.clear();
    host_.reset();
    if (!realDiscovery_) {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }
    os::InstallUsbOps(nullptr);
}

bool Rig::AllOpen() const
{
    for (const auto& d : devices_) {
        if (!d->IsOpen()) return false;
    }
    return true;
}

void Rig::Drain()
{
    for (auto& d : devices_) d->TakeWrites();
}

// The first field of schedstat is the time spent on the CPU in nanoseconds. For a thread that has
// ended the file does not open, and the result is 0.
double CpuSecondsOfTask(long tid)
{
    uint64_t runNs = 0;
    std::ifstream("/proc/self/task/" + std::to_string(tid) + "/schedstat") >> runNs;
    return static_cast<double>(runNs) * 1e-9;
}

double ProcessCpuSeconds() { return ClockSeconds(CLOCK_PROCESS_CPUTIME_ID); }
double ThisThreadCpuSeconds() { return ClockSeconds(CLOCK_THREAD_CPUTIME_ID); }

CpuMark MarkCpu(long ioTid)
{
    CpuMark m{};
    m.process = ProcessCpuSeconds();
    m.io = ioTid != 0 ? CpuSecondsOfTask(ioTid) : 0;
    m.named = NamedThreadsCpuSeconds(kBridgeThread);
    m.library = NamedThreadsCpuSeconds("vexa-worker") + NamedThreadsCpuSeconds("vexa-usb-events");
    m.sender = NamedThreadsCpuSeconds(kSenderThread);
    m.host = NamedThreadsCpuSeconds(kHostThread);
    // This is the calling thread's own clock, so both marks of a pair must be taken on the same
    // thread.
    m.harness = ThisThreadCpuSeconds();
    m.floor = NamedThreadsCpuSeconds(kFloorThread);
    m.poller = NamedThreadsCpuSeconds(kPollerThread);
    m.frames = FramesToInterfaces();
    m.wall = Clock::now();
    return m;
}

CpuShares SharesBetween(const CpuMark& a, const CpuMark& b)
{
    const double wall = std::chrono::duration<double>(b.wall - a.wall).count();
    auto pct = [wall](double seconds) { return wall > 0 ? 100.0 * seconds / wall : 0.0; };
    CpuShares s;
    s.io = pct(b.io - a.io);
    // The named total includes the I/O thread, so its time is taken out. Over 10 s, 0.5 s named
    // and 0.3 s I/O give 3 % for io and 2 % for writers.
    s.writers = pct((b.named - a.named) - (b.io - a.io));
    s.library = pct(b.library - a.library);
    s.bridge = s.io + s.writers + s.library;
    s.host = pct(b.host - a.host);
    const double others = (b.sender - a.sender) + (b.host - a.host) + (b.harness - a.harness) + (b.floor - a.floor) +
                          (b.poller - a.poller);
    s.processLessOthers = pct((b.process - a.process) - others);
    s.framesPerSecond = wall > 0 ? static_cast<double>(b.frames - a.frames) / wall : 0;
    return s;
}

}  // namespace bench
