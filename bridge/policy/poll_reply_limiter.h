// How often the bridge answers ArtPoll. Every answer is one ArtPollReply per
// Art-Net port, so answering each poll at once would let any host (or a
// forged source address) turn one small datagram into dozens of large ones.
// Pure: polls and the time come in as arguments.
//
// Each poller (by IPv4 address) is answered at most once per interval: its
// first poll at once, polls within the interval after an answer held and
// answered together, once, when the interval is up. All answers together
// spend a budget of replies that refills at a fixed rate; an answer the
// budget cannot pay waits for it. Pollers are kept in a fixed table: a new
// one takes the place of the least recently heard, so a flood of addresses
// costs no memory, only the per-poller limit of the addresses it pushes out.
#pragma once
#include <cstddef>
#include <cstdint>

#include "artnet/artnet_packet.h"
#include "common/frame.h"

namespace bridge {
namespace policy {

struct PollReplyLimits {
    Millis perPoller = 1000;           // at most one answer per poller in this time
    uint32_t repliesPerSecond = 1000;  // all pollers' answers together
};

struct PollReplyCounters {
    uint64_t held = 0;     // polls not answered at once
    uint64_t late = 0;     // answers sent for held polls
    uint64_t dropped = 0;  // held answers lost with their poller's place in the table
};

// An answer due: to whom, and what its polls asked together.
struct PollAnswer {
    uint32_t ip = 0;  // host order
    artnet::PollPacket poll;
};

class PollReplyLimiter {
public:
    static constexpr size_t kPollers = 64;

    // `repliesPerAnswer`: the ArtPollReplys one answer sends (the node's ports).
    explicit PollReplyLimiter(uint32_t repliesPerAnswer, PollReplyLimits limits = PollReplyLimits{});

    // A poll from `ip`: true when it is to be answered now, with *answer what
    // to answer (this poll together with any held ones); false when it is
    // held for a later Due.
    bool OnPoll(uint32_t ip, const artnet::PollPacket& poll, Millis now, artnet::PollPacket* answer);
    // The next held answer that may go at `now` (the one held longest); false
    // when none may. Called until false, at least every 100 ms.
    bool Due(Millis now, PollAnswer* out);

    const PollReplyCounters& Counters() const { return counters_; }

private:
    struct Poller {
        bool used = false;
        bool pending = false;  // holds polls not answered yet
        uint32_t ip = 0;
        Millis lastPoll = 0;
        Millis nextAnswer = 0;  // no answer before
        Millis heldSince = 0;
        artnet::PollPacket poll;  // the held polls together
    };

    Poller* Find(uint32_t ip);
    Poller* Take(uint32_t ip, Millis now);
    void Hold(Poller* p, const artnet::PollPacket& poll, Millis now);
    void Answered(Poller* p, Millis now);
    void Refill(Millis now);
    bool Spend();

    PollReplyLimits limits_;
    uint64_t cost_;      // of one answer, in reply-milliseconds
    uint64_t capacity_;  // the budget's most: one second of replies
    uint64_t budget_;
    Millis refilled_ = 0;
    Poller pollers_[kPollers];
    PollReplyCounters counters_;
};

}  // namespace policy
}  // namespace bridge
