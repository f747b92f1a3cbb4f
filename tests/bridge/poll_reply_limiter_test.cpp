// How often ArtPoll is answered, on a fake clock: per poller, over all
// pollers, and the table of pollers.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "policy/poll_reply_limiter.h"

using namespace bridge;
using namespace bridge::policy;

namespace {

constexpr uint32_t kPorts = 32;
constexpr Millis kTick = 100;  // as often as the bridge asks for due answers

struct Poll {
    Millis at;
    uint32_t ip;
    artnet::PollPacket poll;
};

struct Answer {
    Millis at;
    uint32_t ip;
    bool late;
    artnet::PollPacket poll;
};

artnet::PollPacket Targeted(uint16_t bottom, uint16_t top)
{
    artnet::PollPacket p;
    p.targeted = true;
    p.targetBottom = bottom;
    p.targetTop = top;
    return p;
}

// Plays the polls (in time order) and the ticks up to `end`; the answers
// in the order they were given.
std::vector<Answer> Play(PollReplyLimiter& limiter, const std::vector<Poll>& polls, Millis end)
{
    std::vector<Answer> answers;
    size_t next = 0;
    for (Millis now = 0; now <= end; ++now) {
        for (; next < polls.size() && polls[next].at == now; ++next) {
            artnet::PollPacket answer;
            if (limiter.OnPoll(polls[next].ip, polls[next].poll, now, &answer)) {
                answers.push_back({now, polls[next].ip, false, answer});
            }
        }
        PollAnswer due;
        while (now % kTick == 0 && limiter.Due(now, &due)) answers.push_back({now, due.ip, true, due.poll});
    }
    return answers;
}

// Polls from `ip` every `every` ms from `from` until before `until`.
void Every(std::vector<Poll>* polls, uint32_t ip, Millis from, Millis every, Millis until)
{
    for (Millis t = from; t < until; t += every) polls->push_back({t, ip, {}});
}

std::vector<Millis> TimesOf(const std::vector<Answer>& answers, uint32_t ip)
{
    std::vector<Millis> times;
    for (const Answer& a : answers) {
        if (a.ip == ip) times.push_back(a.at);
    }
    return times;
}

TEST(PollReplyLimiter, OnePollerIsAnsweredAtMostOncePerSecond)
{
    struct Case {
        const char* name;
        Millis every;  // ms between its polls, from 0 until 3500
        std::vector<Millis> answers;
        size_t late;
    };
    const Case cases[] = {
        // 1,000 polls/s: the poll at each second's end is answered at once
        // (with those before it); those after the last one, when its second is up.
        {"flooding", 1, {0, 1000, 2000, 3000, 4000}, 1},
        // Every 300 ms: the polls within a second are answered together when
        // it is up, unless a poll comes just then.
        {"every 300 ms", 300, {0, 1000, 2000, 3000, 4000}, 3},
        {"every 1.5 s", 1500, {0, 1500, 3000}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PollReplyLimiter limiter(kPorts);
        std::vector<Poll> polls;
        Every(&polls, 7, 0, c.every, 3500);
        const std::vector<Answer> answers = Play(limiter, polls, 5000);
        EXPECT_EQ(c.answers, TimesOf(answers, 7));
        EXPECT_EQ(c.late, limiter.Counters().late);
        EXPECT_EQ(polls.size() - (answers.size() - c.late), limiter.Counters().held) << "polls not answered at once";
    }
}

TEST(PollReplyLimiter, HeldPollsAreAnsweredOnceTogetherWhenTheSecondIsUp)
{
    struct Case {
        const char* name;
        std::vector<artnet::PollPacket> held;  // polls at 300, 400, ... ms
        artnet::PollPacket answer;
    };
    const Case cases[] = {
        {"targeted ranges joined", {Targeted(5, 9), Targeted(1, 3), Targeted(4, 6)}, Targeted(1, 9)},
        {"one not targeted: every port", {Targeted(5, 9), artnet::PollPacket{}}, artnet::PollPacket{}},
        {"one not targeted, then a targeted one: every port",
         {artnet::PollPacket{}, Targeted(5, 9)},
         artnet::PollPacket{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PollReplyLimiter limiter(kPorts);
        std::vector<Poll> polls = {{0, 7, {}}};
        for (size_t i = 0; i < c.held.size(); ++i) polls.push_back({300 + 100 * i, 7, c.held[i]});
        // Nothing asked in the next second: no answer at its end.
        polls.push_back({2500, 7, {}});
        const std::vector<Answer> answers = Play(limiter, polls, 5000);
        ASSERT_EQ((std::vector<Millis>{0, 1000, 2500}), TimesOf(answers, 7));
        const Answer& late = answers[1];
        EXPECT_TRUE(late.late);
        ASSERT_EQ(c.answer.targeted, late.poll.targeted);
        if (!c.answer.targeted) continue;  // the range means nothing then
        EXPECT_EQ(c.answer.targetBottom, late.poll.targetBottom);
        EXPECT_EQ(c.answer.targetTop, late.poll.targetTop);
    }
}

TEST(PollReplyLimiter, ManyPollersEachHaveTheirOwnSecond)
{
    PollReplyLimiter limiter(kPorts);
    std::vector<Poll> polls;
    // Ten controllers, each polling every 400 ms, 37 ms apart.
    for (Millis t = 0; t < 4000; ++t) {
        for (uint32_t ip = 1; ip <= 10; ++ip) {
            if (t >= ip * 37 && (t - ip * 37) % 400 == 0) polls.push_back({t, ip, {}});
        }
    }
    const std::vector<Answer> answers = Play(limiter, polls, 6000);
    for (uint32_t ip = 1; ip <= 10; ++ip) {
        SCOPED_TRACE(ip);
        const std::vector<Millis> times = TimesOf(answers, ip);
        ASSERT_EQ(5u, times.size());
        EXPECT_EQ(ip * 37, times[0]) << "the first poll is answered at once";
        for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], 1000u);
    }
}

TEST(PollReplyLimiter, AllAnswersTogetherStayWithinTheBudget)
{
    struct Case {
        const char* name;
        uint32_t pollers;  // distinct addresses, polling in turn
        Millis every;      // ms between polls of all of them
    };
    const Case cases[] = {
        {"1,000 addresses in the first second", 1000, 1},
        {"a forged address per poll, 10 s", 10000000, 1},
        {"200 addresses polling again and again", 200, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PollReplyLimits limits;
        PollReplyLimiter limiter(kPorts, limits);
        std::vector<Poll> polls;
        for (Millis t = 0, n = 0; t < 10000 && n < c.pollers * 50; t += c.every, ++n) {
            polls.push_back({t, static_cast<uint32_t>(n % c.pollers) + 1, {}});
        }
        const std::vector<Answer> answers = Play(limiter, polls, 12000);
        // In every span from the start, no more replies than one second's
        // budget and what it refilled.
        for (size_t i = 0; i < answers.size(); ++i) {
            ASSERT_LE((i + 1) * kPorts, limits.repliesPerSecond + answers[i].at * limits.repliesPerSecond / 1000)
                << "answer " << i << " at " << answers[i].at;
        }
        EXPECT_GE(answers.size() * kPorts, 12u * limits.repliesPerSecond * 9 / 10) << "the budget is spent";
        const PollReplyCounters& n = limiter.Counters();
        EXPECT_EQ(polls.size(), answers.size() - n.late + n.held);
    }
}

TEST(PollReplyLimiter, AnAnswerTheBudgetCannotPayWaitsForIt)
{
    PollReplyLimits limits;
    limits.repliesPerSecond = 100;
    PollReplyLimiter limiter(40, limits);  // two answers fill the budget
    // 3 and 4 wait; 3, held first, polls again meanwhile.
    const std::vector<Answer> answers =
        Play(limiter, {{0, 1, {}}, {0, 2, {}}, {0, 3, {}}, {5, 4, {}}, {10, 3, {}}}, 2000);
    ASSERT_EQ(4u, answers.size());
    EXPECT_EQ(0u, answers[1].at);
    // The 20 replies the first lacked are back after 200 ms, the next 40
    // after 400 ms more; the one held longest goes first.
    EXPECT_EQ(3u, answers[2].ip);
    EXPECT_EQ(200u, answers[2].at);
    EXPECT_EQ(4u, answers[3].ip);
    EXPECT_EQ(600u, answers[3].at);
    EXPECT_TRUE(answers[2].late && answers[3].late);
}

TEST(PollReplyLimiter, TheTableIsBoundedAndTheLeastRecentlyHeardGivesWay)
{
    // One reply per answer: the budget is no limit here.
    PollReplyLimiter limiter(1);
    std::vector<Poll> polls;
    const uint32_t table = static_cast<uint32_t>(PollReplyLimiter::kPollers);
    for (uint32_t ip = 1; ip <= table; ++ip) polls.push_back({ip, ip, {}});
    polls.push_back({500, 2, {}});          // held: answered at 1002, unless pushed out
    polls.push_back({600, 1, {}});          // held, and now heard more recently than 2
    polls.push_back({700, table + 1, {}});  // takes 3's place (held nothing)
    polls.push_back({710, table + 2, {}});  // takes 4's place
    polls.push_back({720, 3, {}});          // a new poller again: answered at once
    const std::vector<Answer> answers = Play(limiter, polls, 3000);
    EXPECT_EQ((std::vector<Millis>{1, 1100}), TimesOf(answers, 1));
    EXPECT_EQ((std::vector<Millis>{2, 1100}), TimesOf(answers, 2));
    EXPECT_EQ((std::vector<Millis>{3, 720}), TimesOf(answers, 3));
    EXPECT_EQ((std::vector<Millis>{700}), TimesOf(answers, table + 1));
    EXPECT_EQ(0u, limiter.Counters().dropped);

    // A table of pollers all holding polls: the newcomer pushes out the
    // least recently heard, whose held answer is lost (and counted).
    PollReplyLimiter full(1);
    std::vector<Poll> busy;
    for (uint32_t ip = 1; ip <= table; ++ip) busy.push_back({ip, ip, {}});
    for (uint32_t ip = 1; ip <= table; ++ip) busy.push_back({100 + ip, ip, {}});
    busy.push_back({300, table + 1, {}});
    const std::vector<Answer> after = Play(full, busy, 3000);
    EXPECT_EQ((std::vector<Millis>{1}), TimesOf(after, 1)) << "its held answer went with its place";
    EXPECT_EQ((std::vector<Millis>{2, 1100}), TimesOf(after, 2));
    EXPECT_EQ(1u, full.Counters().dropped);
}

TEST(PollReplyLimiter, APlaceHoldingNothingGoesBeforeOneHoldingAnAnswer)
{
    // One answer a second in all.
    PollReplyLimits limits;
    limits.repliesPerSecond = 1;
    PollReplyLimiter limiter(1, limits);
    const uint32_t table = static_cast<uint32_t>(PollReplyLimiter::kPollers);
    std::vector<Poll> polls = {{0, 1, {}}};
    // The budget spent: the rest of the table holds answers.
    for (uint32_t ip = 2; ip <= table; ++ip) polls.push_back({ip - 1, ip, {}});
    polls.push_back({1000, 1, {}});  // the budget's next answer, at once
    // 1 holds nothing and could be answered again: its place goes, though
    // 2, holding an answer, was heard less recently.
    polls.push_back({2000, table + 1, {}});
    const std::vector<Answer> answers = Play(limiter, polls, 4000);
    EXPECT_EQ((std::vector<Millis>{0, 1000}), TimesOf(answers, 1));
    EXPECT_EQ((std::vector<Millis>{2000}), TimesOf(answers, table + 1));
    EXPECT_EQ((std::vector<Millis>{3000}), TimesOf(answers, 2)) << "its held answer, when the budget allows";
    EXPECT_EQ(0u, limiter.Counters().dropped);
}

}  // namespace
