// What an interface shows while its network sources are gone and as they come
// back, frame by frame on a fake clock. The fade values are worked out by
// hand (the nearest level of the exact mix, a half up), not by the formula.
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "output/loss_behaviour.h"

using namespace bridge;
using namespace bridge::output;

namespace {

using Levels = std::array<uint8_t, 4>;  // slots 1-4

// Plays timed scripts against a LossBehaviour: Offer, SourcesGone and SourcesBack are its inputs,
// Next gives the frame to write, and State and Since tell where it stands. A loss leads from
// Network through Waiting and FadingIn to LossLook, and a returning source through FadingBack to
// Network; a wait or fade of 0 is passed over. The tables run through Play, one new object per
// case, while the later tests drive the object directly. Make fills four slots, and its default
// size of 5 counts the start code as well.
Frame Make(const Levels& levels, uint16_t size = 5)
{
    Frame f;
    f.size = size;
    for (size_t i = 0; i < levels.size(); ++i) f.bytes[i + 1] = levels[i];
    return f;
}

// The network's two looks and the scene (a whole universe, slot 512 on).
const Levels kA = {0, 255, 100, 10};
const Levels kB = {50, 50, 50, 50};
// Against kA, slot 1 rises by the full range, slot 2 falls by it, slot 3 moves by one level and
// slot 4 stays, so a fade between the two shows rounding both ways and a slot that must not drift.
const Levels kScene = {255, 0, 101, 10};
const Levels kZero = {0, 0, 0, 0};
// A show's frames, played in a loop.
const Levels kShow[] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};

Frame SceneFrame()
{
    Frame f = Make(kScene, kFrameBytes);
    // Slot 512 lies far beyond the network's four slots, so it shows how a fade treats slots that
    // one side lacks.
    f.bytes[512] = 200;
    return f;
}

// Net, Gone and Back are inputs and are not checked themselves; Next and State compare the state
// and its start time.
enum class Op : uint8_t {
    Net,    // the network's frame `levels`
    Gone,   // the sources are gone
    Back,   // a source is back (before its first frame)
    Next,   // the frame to write; `show` >= 0 gives kShow[show]
    // Next moves the state on when a due time has passed. This reads the state without that, so it
    // shows what the input before it did by itself.
    State,  // the state alone, without asking for a frame
};

// In rows for Net, Gone and Back the state and since are not looked at: N and 0 there are fillers,
// not expectations.
struct Step {
    Millis at;
    Op op;
    Levels levels;  // Net: the frame; Next: the slots written
    LossState state;
    // When the state began, by its due time and not by the call that noticed it.
    Millis since;
    // With -1, Next gets a null pointer, as when the player has no frame to give.
    int show = -1;
};

constexpr LossState N = LossState::Network;
constexpr LossState W = LossState::Waiting;
constexpr LossState I = LossState::FadingIn;
constexpr LossState L = LossState::LossLook;
constexpr LossState F = LossState::FadingBack;

// The steps run in the order listed, so their times must not go backwards.
struct Case {
    const char* name;
    LossConfig config;
    std::vector<Step> steps;
};

// A failed ASSERT leaves only this function, so the remaining cases of a table still run; the
// traces name the case and the time of the failing step.
void Play(const Case& c)
{
    SCOPED_TRACE(c.name);
    LossBehaviour loss(c.config);
    // The scene is set for every kind of loss, so the other kinds also show that they leave it
    // alone.
    loss.SetScene(SceneFrame());
    for (const Step& s : c.steps) {
        SCOPED_TRACE(testing::Message() << "at " << s.at);
        Frame out;
        switch (s.op) {
        case Op::Net: loss.Offer(Make(s.levels), s.at); break;
        case Op::Gone: loss.SourcesGone(s.at); break;
        case Op::Back: loss.SourcesBack(s.at); break;
        case Op::Next: {
            Frame show;
            // A show frame is a whole universe, of which the table compares the first four slots.
            if (s.show >= 0) show = Make(kShow[s.show], kFrameBytes);
            // The show frame lasts for this step only, so a later step without one needs the level
            // kept by the object itself.
            ASSERT_TRUE(loss.Next(s.at, s.show >= 0 ? &show : nullptr, &out));
            const Levels got = {out.bytes[1], out.bytes[2], out.bytes[3], out.bytes[4]};
            EXPECT_EQ(s.levels, got);
            break;
        }
        case Op::State: break;
        }
        if (s.op == Op::Next || s.op == Op::State) {
            // The names are compared as text: with one side a std::string, the characters count
            // and not the pointers, and a mismatch prints words.
            EXPECT_EQ(LossStateName(s.state), std::string(LossStateName(loss.State())));
            EXPECT_EQ(s.since, loss.Since());
        }
    }
}

// The wait counts from the loss, the fade in from the end of the wait, and the fade out from the
// network's return. With 1000, 1000 and 0, a loss at 500 waits until 1500 and fades in until 2500.
LossConfig Config(LossKind kind, Millis after, Millis fadeIn, Millis fadeOut)
{
    LossConfig c;
    c.kind = kind;
    c.after = after;
    c.fadeIn = fadeIn;
    c.fadeOut = fadeOut;
    return c;
}

TEST(LossBehaviour, TheLossLooks)
{
    // A change falls on its exact millisecond: lost at 1000 with a wait of 2500, the held frame
    // still shows at 3499 and zeros at 3500. Late calls do not shift it: with the loss at 500, the
    // first call after it, at 2000, finds the fade begun at 1500 and half done, and the call at
    // 7000 reports the loss look since 2500. A second loss at 900 does not restart a wait begun at
    // 0, which still ends at 1000.
    const Case cases[] = {
        {"hold: the last frame from the loss on, however long; no wait or fade in",
         Config(LossKind::Hold, 1000, 1000, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Next, kA, N, 0},
             {1000, Op::Gone, {}, N, 0},
             {1000, Op::State, {}, L, 1000},
             {1001, Op::Next, kA, L, 1000},
             {2500, Op::Next, kA, L, 1000},
             {3600000, Op::Next, kA, L, 1000},
             {3600000, Op::Net, kB, N, 0},
             {3600000, Op::Next, kB, N, 3600000},
         }},
        {"zero after 2.5 s, cut in",
         Config(LossKind::Zero, 2500, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {1000, Op::Gone, {}, N, 0},
             {1000, Op::Next, kA, W, 1000},
             {3499, Op::Next, kA, W, 1000},
             {3500, Op::Next, kZero, L, 3500},
             {9000, Op::Next, kZero, L, 3500},
         }},
        {"scene after 1 s, faded in over 1 s",
         Config(LossKind::Scene, 1000, 1000, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Next, kA, N, 0},
             {500, Op::Gone, {}, N, 0},
             {1499, Op::Next, kA, W, 500},
             {1500, Op::Next, kA, I, 1500},
             {1501, Op::Next, {0, 255, 100, 10}, I, 1500},    // 0.255, 254.745, 100.001
             {1750, Op::Next, {64, 191, 100, 10}, I, 1500},   // 63.75, 191.25, 100.25
             {1999, Op::Next, {127, 128, 100, 10}, I, 1500},  // 127.245, 127.755, 100.499
             {2000, Op::Next, {128, 128, 101, 10}, I, 1500},  // 127.5 and 100.5: a half up
             {2250, Op::Next, {191, 64, 101, 10}, I, 1500},
             {2499, Op::Next, {255, 0, 101, 10}, I, 1500},
             {2500, Op::Next, kScene, L, 2500},
             {60000, Op::Next, kScene, L, 2500},
         }},
        {"scene, the calls far apart: the state changes at its due times",
         Config(LossKind::Scene, 1000, 1000, 0),
         {
             {0, Op::Net, kA, N, 0},
             {500, Op::Gone, {}, N, 0},
             {2000, Op::Next, {128, 128, 101, 10}, I, 1500},
             {7000, Op::Next, kScene, L, 2500},
         }},
        {"after 0: the fade in starts with the loss",
         Config(LossKind::Zero, 0, 1000, 0),
         {
             {0, Op::Net, kA, N, 0},
             {100, Op::Gone, {}, N, 0},
             {100, Op::State, {}, I, 100},
             {100, Op::Next, kA, I, 100},
             {600, Op::Next, {0, 128, 50, 5}, I, 100},  // 127.5, 50, 5
             {1100, Op::Next, kZero, L, 1100},
         }},
        {"after 0 and a fade of 0: the loss look at once",
         Config(LossKind::Scene, 0, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {100, Op::Gone, {}, N, 0},
             {100, Op::State, {}, L, 100},
             {100, Op::Next, kScene, L, 100},
         }},
        {"a second loss while lost changes nothing",
         Config(LossKind::Zero, 1000, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {900, Op::Gone, {}, N, 0},
             {1000, Op::Next, kZero, L, 1000},
             {1500, Op::Gone, {}, N, 0},
             {1500, Op::Next, kZero, L, 1000},
         }},
    };
    for (const Case& c : cases) Play(c);
}

TEST(LossBehaviour, AShowLoopedWithTheFramesItsPlayerGives)
{
    // The object takes the show's frame from each call and keeps no place in the show. While
    // fading in, the target moves but the start stays kA: at 75 of 100 ms, slot 1 is 3/4 of the
    // way from 0 to 9, or 6.75, not a step on from the mix written at 50 ms. Without a new frame
    // the last one shown stays, and that is kA if the show has given none.
    const Case cases[] = {
        {"cut in after 1 s: each frame given goes out, round after round",
         Config(LossKind::Show, 1000, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {999, Op::Next, kA, W, 0, 0},  // not taken before the wait is over
             {1000, Op::Next, kShow[0], L, 1000, 0},
             {1023, Op::Next, kShow[1], L, 1000, 1},
             {1046, Op::Next, kShow[2], L, 1000, 2},
             {1069, Op::Next, kShow[0], L, 1000, 0},
             {1092, Op::Next, kShow[1], L, 1000, 1},
             {1115, Op::Next, kShow[2], L, 1000, 2},
             {1138, Op::Next, kShow[2], L, 1000},  // no frame: the last one stays
             {1161, Op::Next, kShow[0], L, 1000, 0},
             {1200, Op::Net, kB, N, 0},
             {1200, Op::Next, kB, N, 1200, 1},  // back: the show is no longer taken
         }},
        {"faded in over 100 ms towards the show's moving frames",
         Config(LossKind::Show, 0, 100, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {50, Op::Next, {3, 131, 54, 9}, I, 0, 1},  // A half way to {5,6,7,8}: 2.5, 130.5, 53.5, 9
             {75, Op::Next, {7, 71, 33, 12}, I, 0, 2},  // 3/4 to {9,10,11,12}: 6.75, 71.25, 33.25, 11.5
             {100, Op::Next, kShow[0], L, 100, 0},
         }},
        {"a show with no frame yet holds the frame shown",
         Config(LossKind::Show, 0, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {10, Op::Gone, {}, N, 0},
             {10, Op::Next, kA, L, 10},
             {30, Op::Next, kShow[1], L, 10, 1},
             {50, Op::Next, kShow[1], L, 10},
         }},
    };
    for (const Case& c : cases) Play(c);
}

// The network's return: whatever is shown then fades to the network's frame,
// without a jump.
TEST(LossBehaviour, TheNetworkReturnsAndFadesBack)
{
    // A fade back starts from the frame due at the moment of return, not from the last one
    // written. In the second case the last call was at 1499, yet the fade starts from {128, 128,
    // 101, 10}, the mix for 1500. That start is already rounded: slot 3 goes from 101 to 50 and is
    // 75.5 half way, written as 76, where the exact 100.5 would have given 75. The target is the
    // network's latest frame, so a new one moves the mix at once while the start and the end time
    // stay.
    const Case cases[] = {
        {"during the wait: from the held frame",
         Config(LossKind::Scene, 1000, 1000, 400),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {300, Op::Next, kA, W, 0},
             {600, Op::Net, kB, N, 0},
             {600, Op::Next, kA, F, 600},
             {700, Op::Next, {13, 204, 88, 20}, F, 600},  // 12.5, 203.75, 87.5, 20
             {900, Op::Next, {38, 101, 63, 40}, F, 600},  // 37.5, 101.25, 62.5, 40
             {1000, Op::Next, kB, N, 1000},
             {1500, Op::Next, kB, N, 1000},  // the wait is over: no fade in
             {2500, Op::Next, kB, N, 1000},
         }},
        {"during the fade in: from the mix shown then",
         Config(LossKind::Scene, 1000, 1000, 1000),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {1499, Op::Next, {127, 128, 100, 10}, I, 1000},
             {1500, Op::Net, kB, N, 0},
             {1500, Op::Next, {128, 128, 101, 10}, F, 1500},
             {2000, Op::Next, {89, 89, 76, 30}, F, 1500},  // 89, 89, 75.5, 30
             {2500, Op::Next, kB, N, 2500},
         }},
        {"after the fade in: from the loss look",
         Config(LossKind::Scene, 0, 0, 1000),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {0, Op::Next, kScene, L, 0},
             {2000, Op::Net, kB, N, 0},
             {2000, Op::Next, kScene, F, 2000},
             {2250, Op::Next, {204, 13, 88, 20}, F, 2000},  // 203.75, 12.5, 88.25, 20
             {3000, Op::Next, kB, N, 3000},
         }},
        {"a fade back of 0: the network at once",
         Config(LossKind::Zero, 1000, 0, 0),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {1000, Op::Next, kZero, L, 1000},
             {1200, Op::Net, kB, N, 0},
             {1200, Op::State, {}, N, 1200},
             {1200, Op::Next, kB, N, 1200},
         }},
        {"hold, faded back",
         Config(LossKind::Hold, 0, 0, 500),
         {
             {0, Op::Net, kA, N, 0},
             {1000, Op::Gone, {}, N, 0},
             {3600000, Op::Net, kB, N, 0},
             {3600250, Op::Next, {25, 153, 75, 30}, F, 3600000},  // 25, 152.5, 75, 30
             {3600500, Op::Next, kB, N, 3600500},
         }},
        {"the network's frames change during the fade back: the mix follows them",
         Config(LossKind::Zero, 0, 0, 1000),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {1000, Op::Net, kB, N, 0},
             {1500, Op::Next, {25, 25, 25, 25}, F, 1000},
             {1500, Op::Net, kA, N, 0},
             {1750, Op::Next, {0, 191, 75, 8}, F, 1000},  // 3/4 of A: 0, 191.25, 75, 7.5
             {2000, Op::Next, kA, N, 2000},
         }},
        {"a source back before its first frame: towards the last network frame",
         Config(LossKind::Zero, 0, 0, 1000),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {1000, Op::Back, {}, N, 0},
             {1000, Op::State, {}, F, 1000},
             {1500, Op::Next, {0, 128, 50, 5}, F, 1000},
             {1600, Op::Net, kB, N, 0},
             {1600, Op::Next, {30, 30, 30, 30}, F, 1000},
             {2000, Op::Next, kB, N, 2000},
         }},
        {"lost again during the fade back: the mix is held, the wait starts anew",
         Config(LossKind::Scene, 1000, 0, 1000),
         {
             {0, Op::Net, kA, N, 0},
             {0, Op::Gone, {}, N, 0},
             {1000, Op::Next, kScene, L, 1000},
             {2000, Op::Net, kB, N, 0},
             {2500, Op::Next, {153, 25, 76, 30}, F, 2000},  // 152.5, 25, 75.5, 30
             {2500, Op::Gone, {}, N, 0},
             {2500, Op::Next, {153, 25, 76, 30}, W, 2500},
             {3499, Op::Next, {153, 25, 76, 30}, W, 2500},
             {3500, Op::Next, kScene, L, 3500},
         }},
    };
    for (const Case& c : cases) Play(c);
}

// The network back, and lost again, at every frame of a loss: from one frame
// to the next no slot moves by more than a fade's step.
TEST(LossBehaviour, NoFrameJumpsWhereverTheReturnFalls)
{
    constexpr Millis kStep = 10;  // a frame every 10 ms
    // The fastest fade, 300 ms, moves a slot by at most 255 * 10 / 300, 8.5.
    constexpr int kMostPerFrame = 9;
    // The wait ends at 200 and the fade in at 600, so the return falls in the wait, the fade in
    // and the loss look. Half steps of 5 ms also put it between two frames.
    for (Millis back = 0; back <= 1200; back += kStep / 2) {
        // 0 means no second loss; 100 puts it a third of the way into the fade back of 300 ms.
        for (const Millis lostAgain : {Millis{0}, Millis{100}}) {
            SCOPED_TRACE(testing::Message() << "back at " << back << ", lost again " << lostAgain << " ms later");
            LossBehaviour loss(Config(LossKind::Scene, 200, 400, 300));
            loss.SetScene(SceneFrame());
            loss.Offer(Make(kA), 0);
            Frame before;
            // The frame before the loss is the first to compare with, so a jump at the loss itself
            // is caught too.
            ASSERT_TRUE(loss.Next(0, nullptr, &before));
            loss.SourcesGone(0);
            // The latest second loss is at 1300, and its wait and fade in end at 1900, so 3000
            // covers each run to its end.
            for (Millis now = 0; now <= 3000; now += kStep / 2) {
                if (now == back) loss.Offer(Make(kB), now);
                if (lostAgain != 0 && now == back + lostAgain) loss.SourcesGone(now);
                // The inputs come before this line because they may fall on a half step, where no
                // frame is asked for.
                if (now % kStep != 0) continue;
                Frame out;
                ASSERT_TRUE(loss.Next(now, nullptr, &out));
                for (size_t i = 1; i <= 4; ++i) {
                    // The bytes are widened to int, so a fall gives a negative number. Levels 8.5
                    // apart can round to 9 apart, as 0 and 8.5 do, but not further.
                    const int moved = out.bytes[i] - before.bytes[i];
                    ASSERT_LE(moved < 0 ? -moved : moved, kMostPerFrame) << "slot " << i << " at " << now;
                }
                before = out;
            }
        }
    }
}

TEST(LossBehaviour, NothingToWriteBeforeTheFirstFrame)
{
    // With the loss at 20, the wait ends at 1020 and the fade in at 2020.
    LossBehaviour loss(Config(LossKind::Zero, 1000, 1000, 0));
    Frame out;
    EXPECT_FALSE(loss.Next(0, nullptr, &out));
    EXPECT_EQ(0, out.size);
    loss.Offer(Frame{}, 10);
    EXPECT_FALSE(loss.Next(10, nullptr, &out)) << "an empty frame is not a frame";
    loss.SourcesGone(20);
    // During the wait the last frame is held, and with none ever given there is still nothing to
    // write.
    EXPECT_FALSE(loss.Next(500, nullptr, &out)) << "nothing to hold";
    // Half way through the fade in there is a target to mix towards, so a frame comes out: a whole
    // universe, though each of its levels is 0.
    ASSERT_TRUE(loss.Next(1520, nullptr, &out)) << "the loss look fades in from nothing";
    EXPECT_EQ(kFrameBytes, out.size);
    EXPECT_EQ(0, out.bytes[1]);
}

// The frame's length and start code through a loss and back: the loss look
// is a whole universe; the network's own frame again once the fade is done.
TEST(LossBehaviour, LengthsAndStartCodes)
{
    LossBehaviour loss(Config(LossKind::Scene, 0, 1000, 1000));
    Frame scene = SceneFrame();
    scene.bytes[0] = 0;
    loss.SetScene(scene);
    Frame net = Make(kA);
    loss.Offer(net, 0);
    loss.SourcesGone(0);
    Frame out;
    ASSERT_TRUE(loss.Next(500, nullptr, &out));
    // The mix is as long as the longer side, here the scene, although the network's frame has 5
    // bytes.
    EXPECT_EQ(kFrameBytes, out.size);
    EXPECT_EQ(100, out.bytes[512]) << "half way from nothing to 200";
    // The fade in ends at this very moment, and no call to Next comes between. The offer itself
    // has to reach the full scene first, or slot 512 would not start back from 200.
    loss.Offer(net, 1000);
    ASSERT_TRUE(loss.Next(1500, nullptr, &out));
    EXPECT_EQ(kFrameBytes, out.size);
    EXPECT_EQ(100, out.bytes[512]) << "half way back to nothing";
    // The length drops only at the end of the fade; cutting it at the return would switch slot 512
    // off instead of fading it.
    ASSERT_TRUE(loss.Next(2000, nullptr, &out));
    EXPECT_EQ(5, out.size) << "the network's frame as it is";

    LossBehaviour zero(Config(LossKind::Zero, 0, 0, 0));
    // A start code other than 0 on the held frame shows that the zero look does not take it over.
    net.bytes[0] = 0xCC;
    zero.Offer(net, 0);
    zero.SourcesGone(0);
    ASSERT_TRUE(zero.Next(0, nullptr, &out));
    EXPECT_EQ(kFrameBytes, out.size) << "512 zeros";
    EXPECT_EQ(0, out.bytes[0]) << "with start code 0";
    EXPECT_EQ(0, out.bytes[512]);
}

// What the program asks to pace its calls: when to ask at the frame rate,
// when the state changes by itself, whether the show player runs.
TEST(LossBehaviour, TimingAndTheShowPlayer)
{
    struct Pace {
        const char* name;
        LossKind kind;
        Millis at;  // loss at 1000, after 500, fades of 200; back at 5000
        LossState state;
        // A fade or a running show is moving. The show is wanted while fading in and in the loss
        // look, but not during the wait or the fade back. A state is timed if it ends by itself,
        // as the wait and both fades do.
        bool moving, wantsShow, timed;
        // The due times add up: 1000 + 500 = 1500 for the wait, + 200 = 1700 for the fade in, and
        // 5000 + 200 = 5200 for the fade back. Compared only in timed rows.
        Millis nextChange;
    };
    const Pace cases[] = {
        {"network", LossKind::Show, 900, N, false, false, false, 0},
        {"waiting", LossKind::Show, 1200, W, false, false, true, 1500},
        {"a show fading in", LossKind::Show, 1600, I, true, true, true, 1700},
        {"a show playing", LossKind::Show, 3000, L, true, true, false, 0},
        {"a scene fading in", LossKind::Scene, 1600, I, true, false, true, 1700},
        {"a scene shown", LossKind::Scene, 3000, L, false, false, false, 0},
        {"hold", LossKind::Hold, 3000, L, false, false, false, 0},
        {"fading back", LossKind::Show, 5100, F, true, false, true, 5200},
        {"back", LossKind::Show, 5200, N, false, false, false, 0},
    };
    for (const Pace& c : cases) {
        SCOPED_TRACE(c.name);
        LossBehaviour loss(Config(c.kind, 500, 200, 200));
        loss.Offer(Make(kA), 0);
        // An input is given only if the row's time has reached it, so the row at 900 sees no loss
        // and the rows before 5000 no return.
        if (c.at >= 1000) loss.SourcesGone(1000);
        if (c.at >= 5000) loss.Offer(Make(kB), 5000);
        Frame out;
        // State, Moving and the others take no time, so this call brings the object up to the
        // row's moment. No show frame is given, and the show must still be wanted.
        loss.Next(c.at, nullptr, &out);
        EXPECT_EQ(c.state, loss.State());
        EXPECT_EQ(c.moving, loss.Moving());
        EXPECT_EQ(c.wantsShow, loss.WantsShow());
        Millis due = 0;
        EXPECT_EQ(c.timed, loss.NextChange(&due));
        if (c.timed) {
            EXPECT_EQ(c.nextChange, due);
        }
    }
}

TEST(LossBehaviour, TheWordsForTheLogAndTheStatus)
{
    // Play compares states by these names, so two states with the same word would look alike
    // there; the distinct words checked here rule that out.
    EXPECT_STREQ("hold", LossKindName(LossKind::Hold));
    EXPECT_STREQ("zero", LossKindName(LossKind::Zero));
    EXPECT_STREQ("scene", LossKindName(LossKind::Scene));
    EXPECT_STREQ("show", LossKindName(LossKind::Show));
    EXPECT_STREQ("network", LossStateName(N));
    EXPECT_STREQ("waiting", LossStateName(W));
    EXPECT_STREQ("fading in", LossStateName(I));
    EXPECT_STREQ("loss look", LossStateName(L));
    EXPECT_STREQ("fading back", LossStateName(F));
}

}  // namespace
