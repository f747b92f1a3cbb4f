#include "policy/poll_reply_limiter.h"

#include <algorithm>

namespace bridge {
namespace policy {

namespace {

// One answer for several polls: every port any of them asked for. A poll
// that is not targeted asks for all of them.
artnet::PollPacket Together(const artnet::PollPacket& held, const artnet::PollPacket& poll)
{
    artnet::PollPacket both = poll;
    both.targeted = held.targeted && poll.targeted;
    if (both.targeted) {
        both.targetBottom = std::min(held.targetBottom, poll.targetBottom);
        both.targetTop = std::max(held.targetTop, poll.targetTop);
    }
    return both;
}

}  // namespace

PollReplyLimiter::PollReplyLimiter(uint32_t repliesPerAnswer, PollReplyLimits limits)
    : limits_(limits),
      // An answer dearer than the whole budget would never go: it costs the
      // whole budget instead.
      cost_(uint64_t{std::min(std::max(repliesPerAnswer, 1u), std::max(limits.repliesPerSecond, 1u))} * 1000),
      capacity_(uint64_t{std::max(limits.repliesPerSecond, 1u)} * 1000),
      budget_(capacity_)
{
}

bool PollReplyLimiter::OnPoll(uint32_t ip, const artnet::PollPacket& poll, Millis now, artnet::PollPacket* answer)
{
    Refill(now);
    Poller* p = Find(ip);
    if (p == nullptr) p = Take(ip, now);
    p->lastPoll = now;
    if (now >= p->nextAnswer && Spend()) {
        *answer = p->pending ? Together(p->poll, poll) : poll;
        Answered(p, now);
        return true;
    }
    Hold(p, poll, now);
    return false;
}

bool PollReplyLimiter::Due(Millis now, PollAnswer* out)
{
    Refill(now);
    Poller* first = nullptr;
    for (Poller& p : pollers_) {
        if (!p.used || !p.pending || now < p.nextAnswer) continue;
        if (first == nullptr || p.heldSince < first->heldSince) first = &p;
    }
    if (first == nullptr || !Spend()) return false;
    out->ip = first->ip;
    out->poll = first->poll;
    Answered(first, now);
    ++counters_.late;
    return true;
}

PollReplyLimiter::Poller* PollReplyLimiter::Find(uint32_t ip)
{
    for (Poller& p : pollers_) {
        if (p.used && p.ip == ip) return &p;
    }
    return nullptr;
}

// A place for a new poller: a free one, else one that holds nothing and
// could be answered again anyway, else the least recently heard.
PollReplyLimiter::Poller* PollReplyLimiter::Take(uint32_t ip, Millis now)
{
    const auto rank = [now](const Poller& p) { return !p.used ? 0 : !p.pending && now >= p.nextAnswer ? 1 : 2; };
    Poller* best = &pollers_[0];
    for (Poller& p : pollers_) {
        const int r = rank(p);
        const int b = rank(*best);
        if (r < b || (r == b && p.lastPoll < best->lastPoll)) best = &p;
    }
    if (best->used && best->pending) ++counters_.dropped;
    *best = Poller{};
    best->used = true;
    best->ip = ip;
    return best;
}

void PollReplyLimiter::Hold(Poller* p, const artnet::PollPacket& poll, Millis now)
{
    p->poll = p->pending ? Together(p->poll, poll) : poll;
    if (!p->pending) p->heldSince = now;
    p->pending = true;
    ++counters_.held;
}

void PollReplyLimiter::Answered(Poller* p, Millis now)
{
    p->pending = false;
    p->nextAnswer = now + limits_.perPoller;
}

void PollReplyLimiter::Refill(Millis now)
{
    if (now <= refilled_) return;
    const Millis elapsed = now - refilled_;
    refilled_ = now;
    // A second or more refills the whole budget (and no product can overflow).
    budget_ = elapsed >= 1000 ? capacity_ : std::min(capacity_, budget_ + elapsed * (capacity_ / 1000));
}

bool PollReplyLimiter::Spend()
{
    if (budget_ < cost_) return false;
    budget_ -= cost_;
    return true;
}

}  // namespace policy
}  // namespace bridge
