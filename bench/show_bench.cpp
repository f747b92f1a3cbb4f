// vexa record's and vexa play's cost, as one table against the targets: a
// chase on 48 slots of each of 64 sACN universes (one slot at full moving
// on every 100 ms, the other 464 slots still at one level), sent at 44 Hz
// by multicast over the loopback for a fixed time, recorded by the program's
// own code (RunRecord: its sockets, the bridge's mergers, the writer, the
// file) on a thread of its own; then that show played by ShowPlayback to
// targets that take each frame, on its steady clock. Before the recording
// the same traffic is received and merged by the same code with nothing
// written (RecordConfig::discard): the receiving's own cost. The CPU is each
// thread's own (the sender's is not counted). A plain program: what is set
// is a rate for a time, not an iteration count. It sends datagrams, so it
// runs only in a private network namespace whose only interface is the
// loopback (bash bench/run_in_private_net.sh build/native/bench/show_bench).
//   show_bench [--seconds S] [--folder DIR]
#include <sys/resource.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "program/routes.h"
#include "program/show_players.h"
#include "program/show_playback.h"
#include "program/show_record.h"
#include "sacn/sacn_encode.h"

namespace {

constexpr int kUniverses = 64;
constexpr int kRate = 44;
constexpr int kChaseSlots = 48;
constexpr uint8_t kStill = 40;

double ThreadCpuSeconds()
{
    rusage u{};
    getrusage(RUSAGE_THREAD, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

// Only the loopback: no datagram of the run can leave the machine.
bool OnlyLoopback()
{
    std::ifstream dev("/proc/net/dev");
    std::string line;
    int others = 0;
    while (std::getline(dev, line)) {
        const size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        const size_t start = line.find_first_not_of(' ');
        if (line.substr(start, colon - start) != "lo") ++others;
    }
    return others == 0;
}

void SendChase(double seconds, const std::atomic<bool>& go)
{
    using namespace bridge::sacn;
    const int s = socket(AF_INET, SOCK_DGRAM, 0);
    in_addr loopback{};
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    setsockopt(s, IPPROTO_IP, IP_MULTICAST_IF, &loopback, sizeof loopback);
    SourceInfo source;
    source.name = "show bench";
    for (size_t i = 0; i < sizeof source.cid.bytes; ++i) source.cid.bytes[i] = static_cast<uint8_t>(0x50 + i);
    uint8_t slots[512];
    uint8_t packet[1200];
    while (!go) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    const auto start = std::chrono::steady_clock::now();
    for (long frame = 0;; ++frame) {
        const auto at = start + std::chrono::microseconds(frame * 1000000 / kRate);
        if (std::chrono::duration<double>(at - start).count() >= seconds) break;
        std::this_thread::sleep_until(at);
        const long step = frame * 10 / kRate;
        std::memset(slots, 0, kChaseSlots);
        std::memset(slots + kChaseSlots, kStill, sizeof slots - kChaseSlots);
        slots[step % kChaseSlots] = 255;
        for (int u = 1; u <= kUniverses; ++u) {
            DataHeader header;
            header.universe = static_cast<uint16_t>(u);
            header.sequence = static_cast<uint8_t>(frame);
            const size_t n = EncodeData(source, header, slots, sizeof slots, packet, sizeof packet);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(kPort);
            to.sin_addr.s_addr = htonl(MulticastAddress(static_cast<uint16_t>(u)));
            sendto(s, packet, n, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        }
    }
    close(s);
}

class CountingTarget final : public bridge::program::PlayTarget {
public:
    void Put(const bridge::Frame& frame) override { bytes_ += frame.size; }
    uint64_t bytes_ = 0;
};

// The show played as the bridge plays it: ShowPlayers on an event loop of
// its own, each of its universes into a route of the same universe (the
// interfaces' links made, never opened). Returns the show's status at its
// end and the loop thread's CPU seconds.
bridge::program::ShowStatus PlayInTheBridge(const std::string& path, double* cpu, uint64_t* renewals)
{
    using namespace bridge::program;
    BridgeConfig config;
    for (int u = 1; u <= kUniverses; ++u) config.mappings.emplace_back(Protocol::Sacn, u, "b" + std::to_string(u));
    ShowSetting show;
    show.name = "bench";
    show.file = path;
    config.shows.push_back(show);
    Routes routes(config);
    routes.MakeRoutes();
    boost::asio::io_context io;
    ShowPlayers players(io, config, routes, [&](size_t) { ++*renewals; });
    std::string error;
    const double before = ThreadCpuSeconds();
    if (!players.Load(&error) || !players.Play("bench", -1, -1, "bench", &error)) {
        std::fprintf(stderr, "show_bench: the bridge cannot play the show: %s\n", error.c_str());
        return ShowStatus();
    }
    // Looks every 100 ms whether it has ended.
    boost::asio::steady_timer look(io);
    std::function<void()> arm = [&] {
        look.expires_after(std::chrono::milliseconds(100));
        look.async_wait([&](const boost::system::error_code& e) {
            if (e) return;
            if (!players.Status()[0].playing) {
                io.stop();
                return;
            }
            arm();
        });
    };
    arm();
    io.run();
    *cpu = ThreadCpuSeconds() - before;
    return players.Status()[0];
}

}  // namespace

int main(int argc, char** argv)
{
    double seconds = 30;
    std::string folder = "/tmp";
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--seconds") == 0) seconds = std::atof(argv[i + 1]);
        if (std::strcmp(argv[i], "--folder") == 0) folder = argv[i + 1];
    }
    if (!OnlyLoopback()) {
        std::fprintf(stderr,
                     "show_bench: run it in a private network namespace with only the loopback "
                     "(bash bench/run_in_private_net.sh %s)\n",
                     argv[0]);
        return 1;
    }
    using namespace bridge::program;
    const std::string path = folder + "/show_bench.vxs";
    std::remove(path.c_str());
    RecordConfig config;
    config.path = path;
    config.duration = seconds + 1;
    for (int u = 1; u <= kUniverses; ++u) {
        Mapping m;
        m.universe = static_cast<uint16_t>(u);
        config.universes.push_back(m);
    }
    // The same traffic received and merged with nothing written first (the
    // receiving's own cost), then recorded.
    auto run = [&](bool discard) {
        RecordConfig c = config;
        c.discard = discard;
        std::atomic<bool> go{false};
        double cpu = 0;
        std::thread recorder([&] {
            const double before = ThreadCpuSeconds();
            RunRecord(c);
            cpu = ThreadCpuSeconds() - before;
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        go = true;
        SendChase(seconds, go);
        recorder.join();
        return cpu;
    };
    const double receiveCpu = run(true);
    const double recordCpu = run(false);

    std::ifstream file(path, std::ios::binary);
    const std::vector<uint8_t> show((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    ShowPlayback playback;
    if (playback.Open(show.data(), show.size()) != bridge::show::OpenResult::Ok) {
        std::fprintf(stderr, "show_bench: the recorded show does not open\n");
        return 1;
    }
    std::vector<CountingTarget> targets(playback.Reader().Info().universeCount);
    for (size_t u = 0; u < targets.size(); ++u) playback.SetTarget(u, &targets[u]);
    std::atomic<bool> stop{false};
    const auto playStart = std::chrono::steady_clock::now();
    const double playBefore = ThreadCpuSeconds();
    playback.Play(false, stop);
    const double playCpu = ThreadCpuSeconds() - playBefore;
    const double playWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - playStart).count();

    const double recordWall = config.duration;
    const double mbHour = static_cast<double>(show.size()) / recordWall * 3600 / 1e6;
    std::printf("\n| run (%d universes, 44 Hz, %.0f s) | target | measured |\n|---|---|---|\n", kUniverses, seconds);
    std::printf("| receive only (the same traffic merged, nothing kept): CPU of one core | | %.2f %% |\n",
                100 * receiveCpu / recordWall);
    std::printf("| record: CPU of one core | <= 2 %% | %.2f %% (%.2f %% beyond receiving) |\n",
                100 * recordCpu / recordWall, 100 * (recordCpu - receiveCpu) / recordWall);
    std::printf("| record: show file | <= 20 MB an hour | %.1f MB an hour (%zu bytes in %.0f s) |\n", mbHour,
                show.size(), recordWall);
    std::printf("| play: CPU of one core | <= 3 %% | %.2f %% (%llu frames in %.1f s; late p50 %.2f ms, p99 %.2f ms, "
                "max %.2f ms) |\n",
                100 * playCpu / playWall, static_cast<unsigned long long>(playback.Counters().frames), playWall,
                playback.Late().Quantile(0.5), playback.Late().Quantile(0.99), playback.Late().Max());
    double bridgeCpu = 0;
    uint64_t renewals = 0;
    const auto bridgeStart = std::chrono::steady_clock::now();
    const ShowStatus played = PlayInTheBridge(path, &bridgeCpu, &renewals);
    const double bridgeWall = std::chrono::duration<double>(std::chrono::steady_clock::now() - bridgeStart).count();
    std::printf("| bridge play (the bridge's show player, its event loop's timers): each frame at its time | <= 5 ms "
                "late | p50 %.2f ms, p99 %.2f ms, max %.2f ms (%llu frames to %llu route merges in %.1f s; CPU %.2f %% "
                "of one core) |\n",
                played.lateP50Ms, played.lateP99Ms, played.lateMaxMs, static_cast<unsigned long long>(played.frames),
                static_cast<unsigned long long>(renewals), bridgeWall, 100 * bridgeCpu / bridgeWall);
    std::remove(path.c_str());
    return 0;
}
