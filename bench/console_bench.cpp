// The web console's speed, through its own HTTP and WebSocket on the
// loopback: the bridge's program code (RunBridge with a console listening on
// 127.0.0.1) in this process, on bridge_bench's rig of simulated interfaces
// and its sACN stream. A fader move (`set` on /api/live) and a PUT of the
// local layer each carry a marker in four slots of interface 7001; the
// moment the library hands a frame holding it to that interface is its
// arrival. Moves are timed at rest and with their universe under load. The
// CPU a page watching one universe costs is the bridge's CPU with it against
// the same run without it, under 64 universes x 44 Hz x 2 sources. A
// console that no page has open is held to costing nothing against a bridge
// without a console, at rest and under that load (bridges without and with
// one in turn, the median of the pairs), in CPU and in its threads' wakeups.
//
// Sends only to the loopback and refuses to run outside a private network
// namespace holding nothing but the loopback (bench/run_console_bench.sh
// makes one). One table, each row with its target.
//
//   console_bench [--seconds S] [--moves N] [--puts N] [--pairs N] [--log FILE]
#define VEXA_STATIC  // linked with the library's objects
#include "vexa.h"

#include <pthread.h>

#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bridge_bench_rig.h"
#include "bridge_bench_run.h"
#include "bridge_bench_traffic.h"
#include "console_bench_client.h"
#include "console_bench_wakeups.h"

namespace {

using namespace bench;
namespace program = bridge::program;

constexpr const char* kPageThread = "bench-page";
constexpr int kUniverses = 64;
const Traffic kLoad{false, kUniverses, 0, 2, 44};
constexpr const char* kWatched = "7001";  // the page's and the faders' interface
constexpr double kMovesPerSecond = 30;    // the page sends a set at most every 33 ms
constexpr double kPutsPerSecond = 100;
// Under load the faders' marker sits beyond the sACN stream's markers, in
// slots the stream holds constant (and whose values are no marker).
constexpr size_t kLoadedMarkerSlot = 501;

struct Options {
    double seconds = 10;
    int moves = 2000;
    int puts = 1000;
    int pairs = 5;  // bridges without and with a console, in turn
};

// One measured stretch of a run: the bridge's CPU and its threads' wakeups.
struct Window {
    CpuShares cpu;
    Wakeups wakes;
};

struct Latency {
    Quantiles ms;
    size_t sent = 0, notSeen = 0, refused = 0;
    Quantiles answerMs;  // PUT: request sent -> its answer read
};

// One bridge's stretches at rest and under load, with no page open.
struct Stretches {
    Window rest, load;
};

struct Figures {
    bool ok = true;
    std::string error;
    std::vector<Stretches> off, on;
    // The last bridge with a console: the page open after its `load`, and
    // closed again (the page's figure is set against both stretches without).
    Window loadPage, loadAfterPage;
    double pageMessagesPerSecond = 0, pageBytesPerSecond = 0;
    Latency fader, put, loadedFader;
};

program::BridgeConfig ConfigFor(uint16_t consolePort)
{
    program::BridgeConfig config;
    for (int u = 0; u < kUniverses; ++u) {
        program::Mapping m;
        m.protocol = program::Protocol::Sacn;
        m.universe = static_cast<uint16_t>(u + 1);
        m.interfaceId = std::to_string(kFirstId + u);
        config.mappings.push_back(m);
    }
    config.network.bind = "127.0.0.1";
    config.statusInterval = 0;
    if (consolePort != 0) config.console.listen = "127.0.0.1:" + std::to_string(consolePort);
    return config;
}

class WindowClock {
public:
    WindowClock(long ioTid) : ioTid_(ioTid) {}
    void Begin()
    {
        cpu_ = MarkCpu(ioTid_);
        wakes_ = CountWakeups(ioTid_, kBridgeThread);
    }
    Window End() const
    {
        const CpuMark cpu = MarkCpu(ioTid_);
        return {SharesBetween(cpu_, cpu), WakeupsBetween(wakes_, CountWakeups(ioTid_, kBridgeThread))};
    }

private:
    long ioTid_;
    CpuMark cpu_{};
    WakeupMark wakes_{};
};

void SleepDraining(Rig& rig, double seconds)
{
    const auto until =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
    while (Clock::now() < until) {
        rig.Drain();
        std::this_thread::sleep_for(std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100)));
    }
}

// A page on the watched interface: subscribed to its output and input,
// reading everything it is sent, on a thread of its own.
class Page {
public:
    bool Open(uint16_t port, std::string* error)
    {
        if (!ws_.Open(port, error)) return false;
        const std::string subscribe = std::string("{\"type\":\"subscribe\",\"interfaces\":[\"") + kWatched +
                                      "\"],\"frames\":[\"output\",\"input\"]}";
        if (!ws_.SendText(subscribe)) return *error = "the page's subscribe was not sent", false;
        thread_ = std::thread([this] {
            pthread_setname_np(pthread_self(), kPageThread);
            while (!stop_ && ws_.Pump(50)) {
            }
        });
        return true;
    }
    void Close()
    {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
    }
    ~Page() { Close(); }
    uint64_t Messages() const { return ws_.Messages(); }
    uint64_t Bytes() const { return ws_.Bytes(); }

private:
    WsClient ws_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

bool MoveFaders(Rig& rig, uint16_t port, int moves, size_t firstSlot, Latency* l, std::string* error);

// The sACN load for a measured stretch of `seconds`; with a console, a
// second one with the page open, a third with it closed again, then fader
// moves for as long.
bool PlayLoad(Rig& rig, long ioTid, double seconds, uint16_t pagePort, Figures* f, Window* first, Window* second)
{
    const bool withPage = pagePort != 0;
    const Schedule schedule(kLoad, 1, withPage ? 4 * seconds + 5 : seconds + 0.5);
    Markers unused(schedule.entries.size(), 1);
    std::atomic<bool> measuring{false}, sent{false}, cpuRead{false};
    std::thread sender([&] {
        Send(kLoad, schedule, &unused, &measuring);
        sent = true;
        while (!cpuRead) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
    while (!measuring && !sent) SleepDraining(rig, 0.005);
    WindowClock clock(ioTid);
    clock.Begin();
    SleepDraining(rig, seconds);
    *first = clock.End();
    bool ok = true;
    if (withPage) {
        Page page;
        std::string error;
        if (!page.Open(pagePort, &error)) {
            f->ok = false, f->error = "page: " + error, ok = false;
        } else {
            SleepDraining(rig, 1);  // past the subscribe's whole frames
            const uint64_t messages = page.Messages(), bytes = page.Bytes();
            clock.Begin();
            SleepDraining(rig, seconds);
            *second = clock.End();
            f->pageMessagesPerSecond = static_cast<double>(page.Messages() - messages) / seconds;
            f->pageBytesPerSecond = static_cast<double>(page.Bytes() - bytes) / seconds;
        }
        page.Close();
        if (ok) {
            SleepDraining(rig, 1);
            clock.Begin();
            SleepDraining(rig, seconds);
            f->loadAfterPage = clock.End();
        }
        const int moves = static_cast<int>(seconds * kMovesPerSecond);
        if (ok && !MoveFaders(rig, pagePort, moves, kLoadedMarkerSlot, &f->loadedFader, &error))
            f->ok = false, f->error = "loaded faders: " + error, ok = false;
    }
    cpuRead = true;
    sender.join();
    SleepDraining(rig, 0.5);
    return ok;
}

// The marker's four bytes as the slots from `firstSlot` on.
std::string Marked(const char* prefix, uint32_t marker, size_t firstSlot, const char* suffix)
{
    std::string text = prefix;
    for (size_t b = 0; b < 4; ++b) {
        text += (b == 0 ? "\"" : ",\"") + std::to_string(firstSlot + b) +
                "\":" + std::to_string((marker >> (24 - 8 * b)) & 0xFF);
    }
    return text + suffix;
}

void TakeLatencies(const Markers& m, Latency* l)
{
    std::vector<double> ms;
    for (size_t i = 0; i < m.count; ++i) {
        const int64_t seen = m.seenNs[i].load();
        if (seen == 0 || seen < m.sentNs[i]) {
            ++l->notSeen;
        } else {
            ms.push_back(static_cast<double>(seen - m.sentNs[i]) * 1e-6);
        }
    }
    l->sent = m.count;
    l->ms = QuantilesOf(std::move(ms));
}

// Moves over /api/live at the page's rate, each marked in four slots from
// `firstSlot`; the client also follows the interface's output, as the
// faders' view does.
bool MoveFaders(Rig& rig, uint16_t port, int moves, size_t firstSlot, Latency* l, std::string* error)
{
    WsClient ws;
    if (!ws.Open(port, error)) return false;
    // Slots an earlier run left held go back to the network first.
    const std::string release = std::string("{\"type\":\"release\",\"interface\":\"") + kWatched + "\"}";
    const std::string subscribe =
        std::string("{\"type\":\"subscribe\",\"interfaces\":[\"") + kWatched + "\"],\"frames\":[\"output\"]}";
    if (!ws.SendText(release) || !ws.SendText(subscribe) || !ws.Pump(500))
        return *error = "the faders' session ended", false;
    Markers m(static_cast<size_t>(moves), 1);
    m.firstSlot = firstSlot;
    WatchFrames(&m);
    const std::string head =
        std::string("{\"type\":\"set\",\"interface\":\"") + kWatched + "\",\"mode\":\"park\",\"slots\":{";
    const auto start = Clock::now();
    bool ok = true;
    for (int i = 0; i < moves && ok; ++i) {
        const auto due =
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / kMovesPerSecond));
        while (ok && Clock::now() + std::chrono::milliseconds(2) < due) {
            rig.Drain();
            ok = ws.Pump(
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count()) -
                1);
        }
        std::this_thread::sleep_until(due);
        m.sentNs[static_cast<size_t>(i)] = NowNs();
        ok = ok && ws.SendText(Marked(head.c_str(), static_cast<uint32_t>(i + 1), firstSlot, "}}"));
    }
    ok = ok && ws.Pump(300);
    WatchFrames(nullptr);
    if (!ok) return *error = "the faders' session ended", false;
    TakeLatencies(m, l);
    return true;
}

// PUTs of the layer on one kept-alive connection, each one's answer read
// before the next.
bool PutLayers(Rig& rig, uint16_t port, int puts, Latency* l, std::string* error)
{
    HttpClient http;
    if (!http.Connect(port, error)) return false;
    const std::string target = std::string("/api/interfaces/") + kWatched + "/local";
    // The faders' slots go back to the network first: no frame of theirs is
    // taken for a PUT's.
    if (http.Request("DELETE", target, "") != 200) return *error = "DELETE of the layer failed", false;
    SleepDraining(rig, 0.3);
    Markers m(static_cast<size_t>(puts), 1);
    WatchFrames(&m);
    std::vector<double> answers;
    const auto start = Clock::now();
    for (int i = 0; i < puts; ++i) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(i / kPutsPerSecond)));
        if (i % 50 == 0) rig.Drain();
        const int64_t sent = NowNs();
        m.sentNs[static_cast<size_t>(i)] = sent;
        const int status = http.Request(
            "PUT", target, Marked("{\"mode\":\"park\",\"slots\":{", static_cast<uint32_t>(i + 1), 1, "}}"));
        if (status == 0) {
            WatchFrames(nullptr);
            return *error = "the PUT connection broke", false;
        }
        if (status != 200) ++l->refused;
        answers.push_back(static_cast<double>(NowNs() - sent) * 1e-6);
    }
    SleepDraining(rig, 0.3);
    WatchFrames(nullptr);
    TakeLatencies(m, l);
    l->answerMs = QuantilesOf(std::move(answers));
    return true;
}

// One bridge: at rest, under load; with `rows` (a console's) then the page
// and the latency rows.
bool RunBridgeWith(bool console, bool rows, const Options& o, Figures* f)
{
    const uint16_t port = console ? FreeTcpPort() : 0;
    if (console && port == 0) return f->ok = false, f->error = "no free TCP port", false;
    Rig rig(kUniverses, false, false);
    const program::BridgeConfig config = ConfigFor(port);
    std::string error;
    if (!program::CheckConfig(config, &error)) return f->ok = false, f->error = error, false;
    BridgeThread bridge(config);
    bool ok = bridge.WaitOpen(rig);
    if (!ok) f->ok = false, f->error = "the bridge did not open every interface";
    if (ok) {
        SleepDraining(rig, 2);  // past the start's look for the interfaces
        WindowClock clock(bridge.IoTid());
        clock.Begin();
        SleepDraining(rig, o.seconds);
        Stretches s;
        s.rest = clock.End();
        ok = PlayLoad(rig, bridge.IoTid(), o.seconds, rows ? port : 0, f, &s.load, &f->loadPage);
        (console ? f->on : f->off).push_back(s);
    }
    if (ok && rows) {
        ok = MoveFaders(rig, port, o.moves, 1, &f->fader, &error) && PutLayers(rig, port, o.puts, &f->put, &error);
        if (!ok) f->ok = false, f->error = error;
    }
    const int status = bridge.Stop();
    if (status != 0 && f->ok) f->ok = false, f->error = "the bridge ended with status " + std::to_string(status);
    return f->ok;
}

// --- the table ---------------------------------------------------------------------

struct Row {
    std::string what, figure, target;
    bool met;
};

std::string Format(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string Format(const char* format, ...)
{
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    return text;
}

Row LatencyRow(const char* what, const Latency& l, double targetMs)
{
    std::string figure = Format("p50 %.2f ms, p99 %.2f ms, max %.2f (%zu; %zu not seen", l.ms.p50, l.ms.p99, l.ms.max,
                                l.sent, l.notSeen);
    if (l.refused > 0) figure += Format(", %zu refused", l.refused);
    if (l.answerMs.samples > 0) figure += Format("; answer p99 %.2f ms", l.answerMs.p99);
    figure += ")";
    return {what, figure, Format("p99 <= %.0f ms", targetMs), l.notSeen == 0 && l.refused == 0 && l.ms.p99 <= targetMs};
}

// The median of each side and of the pairs' differences (on - off), and
// the least and most of those.
struct Spread {
    double on = 0, off = 0, difference = 0, least = 0, most = 0;
};

double Median(std::vector<double> v)
{
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    const size_t n = v.size();
    return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <typename Figure>
Spread SpreadOf(const Figures& f, Figure figure)
{
    std::vector<double> on, off, d;
    for (size_t k = 0; k < f.on.size() && k < f.off.size(); ++k) {
        on.push_back(figure(f.on[k]));
        off.push_back(figure(f.off[k]));
        d.push_back(on.back() - off.back());
    }
    Spread s;
    s.on = Median(on), s.off = Median(off), s.difference = Median(d);
    if (!d.empty()) s.least = *std::min_element(d.begin(), d.end()), s.most = *std::max_element(d.begin(), d.end());
    return s;
}

std::vector<Row> Rows(const Figures& f, double seconds)
{
    std::vector<Row> rows;
    rows.push_back(LatencyRow("fader move (WebSocket set) -> frame at the interface", f.fader, 5));
    rows.push_back(LatencyRow("PUT /api/interfaces/ID/local -> frame at the interface", f.put, 10));
    rows.push_back(LatencyRow("fader move, its universe under 64 univ x 44 Hz x 2 sACN", f.loadedFader, 5));
    const double before = f.on.back().load.cpu.bridge, after = f.loadAfterPage.cpu.bridge;
    const double page = f.loadPage.cpu.bridge - (before + after) / 2;
    rows.push_back({"one page on one universe, 64 univ x 44 Hz x 2 sACN",
                    Format("%+.2f %% (%.2f vs %.2f before, %.2f after %%; %.1f msg/s, %.0f B/s to it)", page,
                           f.loadPage.cpu.bridge, before, after, f.pageMessagesPerSecond, f.pageBytesPerSecond),
                    "<= 2 % of a core", page <= 2});
    // Bridges started one after the other differ by their noise too: the
    // console's share is the median of the pairs' differences, held to a
    // tenth of the page's budget under load.
    auto load = [](const Stretches& s) { return s.load.cpu.bridge; };
    auto loadIo = [](const Stretches& s) { return s.load.cpu.io; };
    auto rest = [](const Stretches& s) { return s.rest.cpu.bridge; };
    const Spread loaded = SpreadOf(f, load), loadedIo = SpreadOf(f, loadIo), rested = SpreadOf(f, rest);
    rows.push_back({"no page open, same load: console on vs off",
                    Format("%+.2f %% (%.2f vs %.2f %%; pairs %+.2f to %+.2f; I/O thread %+.2f)", loaded.difference,
                           loaded.on, loaded.off, loaded.least, loaded.most, loadedIo.difference),
                    "0 (median |d| <= 0.2 %)", std::fabs(loaded.difference) <= 0.2});
    rows.push_back({"no page open, at rest: console on vs off",
                    Format("%+.3f %% (%.3f vs %.3f %%; pairs %+.3f to %+.3f)", rested.difference, rested.on, rested.off,
                           rested.least, rested.most),
                    "0 (median |d| <= 0.05 %)", std::fabs(rested.difference) <= 0.05});
    const Spread io = SpreadOf(f, [](const Stretches& s) { return s.rest.wakes.ioPerSecond; });
    const Spread others = SpreadOf(f, [](const Stretches& s) { return s.rest.wakes.othersPerSecond; });
    const Spread threads =
        SpreadOf(f, [](const Stretches& s) { return static_cast<double>(s.rest.wakes.threads - 1); });
    // One wakeup more in a stretch is the 100 ms timer's phase.
    const double slack = 1 / seconds;
    rows.push_back({"no page open, at rest: I/O thread's wakeups", Format("%.2f/s vs %.2f/s", io.on, io.off),
                    "no more than off", io.difference <= slack});
    rows.push_back(
        {"no page open, at rest: the bridge's other threads",
         Format("%.0f threads, %.1f wakeups/s vs %.0f, %.1f/s", threads.on, others.on, threads.off, others.off),
         "no more than off", threads.difference <= 0 && others.difference <= slack});
    return rows;
}

std::string LoadAverage()
{
    std::string text;
    std::getline(std::ifstream("/proc/loadavg"), text);
    return text;
}

bool ParseOptions(int argc, char** argv, Options* o, std::string* log)
{
    for (int i = 1; i < argc; ++i) {
        const bool value = i + 1 < argc;
        if (std::strcmp(argv[i], "--seconds") == 0 && value) {
            o->seconds = std::atof(argv[++i]);
        } else if (std::strcmp(argv[i], "--moves") == 0 && value) {
            o->moves = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--puts") == 0 && value) {
            o->puts = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--pairs") == 0 && value) {
            o->pairs = std::atoi(argv[++i]);
        } else if (std::strcmp(argv[i], "--log") == 0 && value) {
            *log = argv[++i];
        } else {
            return false;
        }
    }
    return o->seconds > 0 && o->moves > 0 && o->puts > 0 && o->pairs > 0;
}

}  // namespace

int main(int argc, char** argv)
{
    Options o;
    std::string log = "/dev/null";
    if (!ParseOptions(argc, argv, &o, &log)) {
        std::fprintf(stderr, "usage: %s [--seconds S] [--moves N] [--puts N] [--pairs N] [--log FILE]\n", argv[0]);
        return 2;
    }
    const std::string why = WhyNotPrivateLoopback();
    if (!why.empty()) {
        std::fprintf(stderr,
                     "console_bench: refusing to run: %s. It sends datagrams and must run in a private network "
                     "namespace with only the loopback up: bench/run_console_bench.sh\n",
                     why.c_str());
        return 1;
    }
    // The bridge's log lines go to the log file, the table to standard output.
    if (std::freopen(log.c_str(), "w", stderr) == nullptr) return 1;
    std::printf(
        "console_bench: %.0f s per stretch, %d bridges without and with a console in turn, %d moves at %.0f/s, %d PUTs "
        "at %.0f/s; load average at start %s\n\n",
        o.seconds, o.pairs, o.moves, kMovesPerSecond, o.puts, kPutsPerSecond, LoadAverage().c_str());
    std::fflush(stdout);
    Figures f;
    for (int k = 0; k < o.pairs && f.ok; ++k) {
        if (RunBridgeWith(false, false, o, &f)) RunBridgeWith(true, k == o.pairs - 1, o, &f);
    }
    if (!f.ok) {
        std::printf("console_bench: FAILED: %s\n", f.error.c_str());
        return 1;
    }
    std::printf("%-56s %-76s %-26s %s\n", "row", "measured", "target", "");
    bool all = true;
    for (const Row& r : Rows(f, o.seconds)) {
        std::printf("%-56s %-76s %-26s %s\n", r.what.c_str(), r.figure.c_str(), r.target.c_str(),
                    r.met ? "met" : "MISSED");
        all = all && r.met;
    }
    std::printf("\nthe pairs, bridge %% without / with a console:");
    for (size_t k = 0; k < f.on.size() && k < f.off.size(); ++k) {
        std::printf("%s at rest %.3f / %.3f, under load %.2f / %.2f", k == 0 ? "" : ";", f.off[k].rest.cpu.bridge,
                    f.on[k].rest.cpu.bridge, f.off[k].load.cpu.bridge, f.on[k].load.cpu.bridge);
    }
    std::printf("\n");
    std::printf(
        "\nCPU: the bridge's threads (its I/O thread, the interfaces' threads, the library's), %% of one core, "
        "from the\nscheduler's account; the page's client is not counted. Latency: on interface %s, the first two "
        "rows at rest\n(no network frame: the held slots alone go out), the third with its universe in the load "
        "(slots 501-504 over\nthe merge). At rest: no datagram, the bridge's 100 ms timer only.\n\nconsole_bench: load "
        "average at end %s; targets %s\n",
        kWatched, LoadAverage().c_str(), all ? "all met" : "NOT all met");
    return 0;
}
