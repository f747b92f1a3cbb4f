// bridge_bench's stand-in for the network: a fixed-rate stream of sACN or
// Art-Net datagrams to 127.0.0.1, the bare receive loop that takes the same
// stream and does nothing (the floor every bridge figure is set against), and
// an ArtPoll flood that counts the replies it gets.
#pragma once
#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "bridge_bench_rig.h"

namespace bench {

constexpr uint16_t kSacnPort = 5568;
constexpr uint16_t kArtnetPort = 6454;

// Universes `mapped` first (sACN 1 and on, Art-Net Port-Address 0 and on),
// then `unmapped` more that the bridge does not map; `sources` senders per
// universe (sACN only: Art-Net's are told apart by address), each at rateHz.
struct Traffic {
    bool artnet = false;
    int mapped = 0;
    int unmapped = 0;
    int sources = 1;
    double rateHz = 44;

    uint32_t Streams() const { return static_cast<uint32_t>((mapped + unmapped) * sources); }
    uint16_t Port() const { return artnet ? kArtnetPort : kSacnPort; }
    double DatagramsPerSecond() const { return rateHz * Streams(); }
};

// Every datagram of a run, evenly spaced: a warm-up, then the measured part.
// Datagram i goes to stream i % streams: universe (stream / sources), source
// (stream % sources).
struct Schedule {
    struct Entry {
        int64_t dueNs;  // from the start
        uint32_t stream;
        bool measured;
    };
    std::vector<Entry> entries;

    Schedule(const Traffic& traffic, double warmSeconds, double measuredSeconds);
    bool Mapped(const Traffic& t, size_t i) const
    {
        return static_cast<int>(entries[i].stream / static_cast<uint32_t>(t.sources)) < t.mapped;
    }
};

// Plays the schedule (marking each mapped datagram in its source's slots);
// `measuring` turns true at the first measured datagram. Returns the
// datagrams that could not be sent.
uint64_t Send(const Traffic& traffic, const Schedule& schedule, Markers* markers, std::atomic<bool>* measuring);

// A thread that takes every datagram to the port with one blocking receive
// each and does nothing else, with the bridge's receive buffer.
class FloorLoop {
public:
    explicit FloorLoop(uint16_t port);
    ~FloorLoop();
    FloorLoop(const FloorLoop&) = delete;
    FloorLoop& operator=(const FloorLoop&) = delete;

    bool Ok() const { return fd_ >= 0; }
    long Tid() const { return tid_.load(); }
    uint64_t Received() const { return received_.load(); }

private:
    int fd_ = -1;
    uint16_t port_;
    std::atomic<bool> stop_{false};
    std::atomic<long> tid_{0};
    std::atomic<uint64_t> received_{0};
    std::thread thread_;
};

// ArtPolls at `rate` a second from 127.0.0.2 (the Art-Net port), keeping the
// times of the ArtPollReply datagrams that come back while `counting` is set:
// one answer is a burst of replies (one per port), answers come a second
// apart or more.
class Poller {
public:
    explicit Poller(double rate);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    void Count(bool on) { counting_.store(on); }
    // Ends the poller's thread (its record of replies is then whole).
    void Stop();
    uint64_t Polls() const { return polls_.load(); }
    // After counting: the replies a second from the first answer's start to
    // the last one's (a window's edges would count one answer too many or
    // too few), and the shortest time between two answers' starts.
    double RepliesPerSecond() const;
    double ShortestGapMs() const;

private:
    void Run(double rate);

    int fd_ = -1;
    std::atomic<bool> stop_{false};
    std::atomic<bool> counting_{false};
    std::atomic<uint64_t> polls_{0};
    std::vector<int64_t> replyNs_;  // the poller's thread's until it has ended
    std::thread thread_;
};

// The kernel's drop count of the sockets bound to `port` (this namespace's
// /proc/net/udp).
uint64_t SocketDrops(uint16_t port);

// Empty when this process is in a network namespace of its own whose only
// interface is the loopback, up; else why not.
std::string WhyNotPrivateLoopback();

}  // namespace bench
