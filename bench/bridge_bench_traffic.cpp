/*
 * Plays the benchmark's datagram streams over the loopback and provides the receivers and checks
 * around them. Schedule fixes each datagram's due time and stream in advance; Send walks it on a
 * thread of its own, writes entry i's marker i + 1 into mapped datagrams and records the send time
 * under the same index, so the Markers need an entry for each one scheduled. FloorLoop only
 * receives and counts. Poller sends ArtPolls and stores the times of replies in a plain vector, so
 * its figures are to be read after Stop.
 */
#include "bridge_bench_traffic.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "artnet/artnet_packet.h"
#include "bridge/packet_builder.h"
#include "sacn/sacn_encode.h"

namespace bench {

namespace {

constexpr int kReceiveBuffer = 4 * 1024 * 1024;  // the bridge's

sockaddr_in Address(const char* ip, uint16_t port)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

int BoundSocket(const char* ip, uint16_t port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return -1;
    const int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // Linux silently caps the size at net.core.rmem_max, so the buffer may come out smaller.
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kReceiveBuffer, sizeof kReceiveBuffer);
    const sockaddr_in a = Address(ip, port);
    if (bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        std::perror("bind");
        close(fd);
        return -1;
    }
    return fd;
}

void SetReceiveTimeout(int fd, int ms)
{
    timeval t{};
    t.tv_sec = ms / 1000;
    t.tv_usec = (ms % 1000) * 1000;
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &t, sizeof t);
}

// The marker in source k's four slots, the other marked slots 0: the highest
// level of each slot is the marker that sent it.
void Mark(uint8_t* slots, size_t sources, size_t source, uint32_t marker)
{
    // High byte first, as MarkerAt reads it: marker 258 from source 1 of 2 gives the slots 0 0 0 0
    // 0 0 1 2.
    std::memset(slots, 0, 4 * sources);
    for (int b = 0; b < 4; ++b)
        slots[4 * source + static_cast<size_t>(b)] = static_cast<uint8_t>(marker >> (24 - 8 * b));
}

}  // namespace

// Needs a traffic with at least one stream and a rate above 0. At 1,000 datagrams a second with 1
// s of warming, entries 0 to 999 are the warm-up, 1 ms apart, and entry 1000 is the first measured
// one, due at 1 s.
Schedule::Schedule(const Traffic& t, double warmSeconds, double measuredSeconds)
{
    const uint32_t streams = t.Streams();
    const double gap = 1.0 / t.DatagramsPerSecond();
    const double phases[2] = {warmSeconds, measuredSeconds};
    double start = 0;
    for (int p = 0; p < 2; ++p) {
        const auto n = static_cast<size_t>(t.DatagramsPerSecond() * phases[p]);
        for (size_t i = 0; i < n; ++i) {
            entries.push_back({static_cast<int64_t>((start + static_cast<double>(i) * gap) * 1e9),
                               static_cast<uint32_t>(i % streams), p == 1});
        }
        start += phases[p];
    }
}

uint64_t Send(const Traffic& t, const Schedule& schedule, Markers* markers, std::atomic<bool>* measuring)
{
    pthread_setname_np(pthread_self(), kSenderThread);
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    // Here measuring is never set, so whoever waits for it must also watch for Send's return.
    if (fd < 0) return schedule.entries.size();
    const sockaddr_in to = Address("127.0.0.1", t.Port());
    const size_t sources = static_cast<size_t>(t.sources);
    std::vector<bridge::sacn::SourceInfo> info(sources);
    std::vector<std::string> names(sources);
    for (size_t s = 0; s < sources; ++s) {
        std::memset(info[s].cid.bytes, static_cast<int>(0xA0 + s), sizeof info[s].cid.bytes);
        names[s] = "bench " + std::to_string(s);
        // The pointer goes into names, which therefore has its full size before the loop and lives
        // as long as info.
        info[s].name = names[s].c_str();
    }
    // Each stream counts its own datagrams, and the uint8_t wraps from 255 to 0.
    std::vector<uint8_t> sequence(t.Streams(), 0);
    uint8_t slots[512];
    for (size_t i = 0; i < sizeof slots; ++i) slots[i] = static_cast<uint8_t>(i * 7);
    uint8_t packet[bridge::sacn::layout::kDataMax];
    uint64_t failed = 0;
    const int64_t start = NowNs();
    for (size_t i = 0; i < schedule.entries.size(); ++i) {
        const Schedule::Entry& e = schedule.entries[i];
        // Due times count from the one start, so a late datagram does not shift those after it;
        // overdue ones go out at once until the schedule is caught up.
        const int64_t due = start + e.dueNs;
        if (NowNs() < due) std::this_thread::sleep_for(std::chrono::nanoseconds(due - NowNs()));
        if (e.measured && !measuring->load()) measuring->store(true);
        // The sources of a universe are neighbouring streams: with 2 sources, stream 5 is universe
        // 2, source 1. It goes out as universe 2 in Art-Net and 3 in sACN, which counts from 1.
        const uint32_t universe = e.stream / static_cast<uint32_t>(sources);
        const size_t source = e.stream % sources;
        if (schedule.Mapped(t, i)) Mark(slots, sources, source, static_cast<uint32_t>(i + 1));
        size_t size = 0;
        if (t.artnet) {
            size = bridge::artnet::EncodeDmx(static_cast<uint16_t>(universe), sequence[e.stream]++, 0, slots,
                                             sizeof slots, packet, sizeof packet);
        } else {
            bridge::sacn::DataHeader header;
            header.universe = static_cast<uint16_t>(universe + 1);
            header.sequence = sequence[e.stream]++;
            size = bridge::sacn::EncodeData(info[source], header, slots, sizeof slots, packet, sizeof packet);
        }
        // Stamped before the send, since the frame may reach an interface before sendto returns;
        // the latency thus includes the call.
        markers->sentNs[i] = NowNs();
        if (sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) !=
            static_cast<ssize_t>(size))
            ++failed;
    }
    close(fd);
    return failed;
}

FloorLoop::FloorLoop(uint16_t port) : fd_(BoundSocket("0.0.0.0", port)), port_(port)
{
    if (fd_ < 0) return;
    // Stop is seen within 100 ms: ten empty receives a second, nothing beside
    // the stream's.
    SetReceiveTimeout(fd_, 100);
    thread_ = std::thread([this] {
        pthread_setname_np(pthread_self(), kFloorThread);
        tid_ = static_cast<long>(syscall(SYS_gettid));
        uint8_t buffer[1500];
        while (!stop_.load(std::memory_order_relaxed)) {
            // A receive that times out returns -1 and is not counted; the loop then looks at stop_
            // again.
            if (recv(fd_, buffer, sizeof buffer, 0) > 0) received_.fetch_add(1, std::memory_order_relaxed);
        }
    });
}

FloorLoop::~FloorLoop()
{
    stop_ = true;
    // The thread is joined before the socket is closed, so it never receives on a closed
    // descriptor.
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
}

Poller::Poller(double rate) : fd_(BoundSocket("127.0.0.2", kArtnetPort))
{
    if (fd_ >= 0) thread_ = std::thread([this, rate] { Run(rate); });
}

Poller::~Poller()
{
    Stop();
    if (fd_ >= 0) close(fd_);
}

void Poller::Stop()
{
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

void Poller::Run(double rate)
{
    pthread_setname_np(pthread_self(), kPollerThread);
    const bridgetest::Bytes poll = bridgetest::ArtPollPacket(0x02);  // replies also when something changes
    const sockaddr_in to = Address("127.0.0.1", kArtnetPort);
    const auto gap = std::chrono::nanoseconds(static_cast<int64_t>(1e9 / rate));
    auto next = Clock::now();
    uint8_t buffer[1500];
    while (!stop_.load()) {
        sendto(fd_, poll.data(), poll.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
        polls_.fetch_add(1);
        // Counted from the last due time and not from now, so delays do not lower the rate.
        next += gap;
        // The replies that came meanwhile, then the wait for the next poll.
        for (;;) {
            const ssize_t n = recv(fd_, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n <= 0) break;
            // The opcode follows the 8-byte Art-Net ID, low byte first: 0x2100 is ArtPollReply.
            const bool reply = n >= 10 && buffer[8] == 0x00 && buffer[9] == 0x21;
            if (reply && counting_.load()) replyNs_.push_back(NowNs());
        }
        std::this_thread::sleep_until(next);
    }
}

namespace {

// Where each answer (a burst of replies less than 100 ms apart) starts.
std::vector<size_t> AnswerStarts(const std::vector<int64_t>& ns)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i < ns.size(); ++i) {
        if (i == 0 || ns[i] - ns[i - 1] > 100'000'000) starts.push_back(i);
    }
    return starts;
}

}  // namespace

// Counts the replies from the first answer's start up to the last answer's start, leaving out the
// last burst, whose interval has not ended. Answers of 32 replies at 0, 1 and 2 s give 64 replies
// over 2 s, 32 a second. Fewer than two answers give 0.
double Poller::RepliesPerSecond() const
{
    const std::vector<size_t> starts = AnswerStarts(replyNs_);
    if (starts.size() < 2) return 0;
    const double span = static_cast<double>(replyNs_[starts.back()] - replyNs_[starts.front()]) * 1e-9;
    return static_cast<double>(starts.back() - starts.front()) / span;
}

double Poller::ShortestGapMs() const
{
    const std::vector<size_t> starts = AnswerStarts(replyNs_);
    double shortest = 0;
    for (size_t k = 1; k < starts.size(); ++k) {
        const double gap = static_cast<double>(replyNs_[starts[k]] - replyNs_[starts[k - 1]]) * 1e-6;
        // The first gap is taken as it is, as the starting 0 would otherwise stay the minimum.
        if (k == 1 || gap < shortest) shortest = gap;
    }
    return shortest;
}

// Sums the last column, the drops, over the sockets on this local port. A socket's line goes when
// it is closed, so call this while the receiver is still open.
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
        // The local address is written in hex as address:port, so port 6454 reads 1936.
        if (colon == std::string::npos || std::stoul(local.substr(colon + 1), nullptr, 16) != port) continue;
        std::string last;
        while (fields >> field) last = field;
        drops += std::stoull(last);
    }
    return drops;
}

std::string WhyNotPrivateLoopback()
{
    struct stat self {};
    struct stat init {};
    if (stat("/proc/self/ns/net", &self) != 0) return "cannot read /proc/self/ns/net";
    // Inode and device together identify a namespace. When process 1's entry cannot be read, the
    // interface list below decides alone.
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
            // Only the loopback can be left here, so an IPv4 address on an interface that is up is
            // enough.
            if (i->ifa_addr != nullptr && i->ifa_addr->sa_family == AF_INET && (i->ifa_flags & IFF_UP) != 0) up = true;
        }
        freeifaddrs(list);
    }
    return up ? std::string() : "the loopback is not up (ip link set lo up)";
}

}  // namespace bench
