// One route's loss behaviour in the running bridge: between the network's
// merge and the console's local layer. The router hands it each new merge
// (size 0: the sources are gone) and asks it for the frame to offer; while
// it moves with time alone (a fade) the route is asked again at the
// interface's frame rate (LossTicker), and at the end of a wait, never
// otherwise. Its changes of state are logged in the bridge's words.
#pragma once
#include <string>

#include "common/frame.h"
#include "output/loss_behaviour.h"
#include "show/show_cursor.h"
#include "show/show_reader.h"

namespace bridge {
namespace program {

// While a fade lasts a frame is made this often, and more often never: a
// whole DMX512 frame takes about 23 ms on the wire (44 a second).
constexpr Millis kLossFrameMs = 23;

// The show a route plays while its loss behaviour asks for one (loss =
// "show NAME"): looped, from its start at each loss, one universe of it. Its
// own reader over the show's bytes, which the bridge keeps (ShowPlayers).
// Until the show's first frame of the universe comes, that frame stands in
// for it, so the fade in goes to the show's first look instead of ending on
// the held frame and jumping when the show begins.
class LossShow final : private show::CursorSink {
public:
    // `universe` is an index into the show's universes.
    bool Open(const uint8_t* data, size_t size, size_t universe);
    // The show's frame at `now` while `wanted` (from the first call wanted);
    // null when not wanted, and the next wanted call begins it again.
    const Frame* FrameAt(bool wanted, Millis now);

private:
    bool Take(size_t universe, const Frame& frame, show::Ticks due) override;

    show::ShowReader reader_;
    show::ShowCursor cursor_;
    size_t universe_ = 0;
    bool running_ = false;
    Millis start_ = 0;
    Frame first_;  // the universe's first frame in the show (size 0: none)
    Frame frame_;
};

struct RouteLoss {
    output::LossBehaviour behaviour;
    std::string text;         // "zero", "scene wash": the log's and status's words
    Millis madeAt = 0;        // the bridge's start, the network state's first since
    bool hadNetwork = false;  // a loss counts from the first network frame
    bool due = false;         // asked for a frame by time alone
    output::LossState logged = output::LossState::Network;
    Frame frame;               // the frame of the last Next
    LossShow* show = nullptr;  // for loss = "show NAME"
};

// The merge's newest frame at `now`; size 0 when its sources are gone.
void TakeMerge(RouteLoss& loss, const Frame& merge, Millis now);
// The frame to offer at `now` into loss.frame; false (size 0) for none.
bool MakeLossFrame(RouteLoss& loss, Millis now);
// The line for the log of a change since the last call ("" for none),
// without the bridge's and the mapping's name.
std::string LossChangeLine(RouteLoss& loss);
// When the route is next to be asked for a frame without a new merge: true
// with `at` while it fades (the next frame) or waits (the wait's end).
bool LossWakeAt(const RouteLoss& loss, Millis now, Millis* at);
// Since when the state holds, on the bridge's clock.
Millis LossSince(const RouteLoss& loss);

}  // namespace program
}  // namespace bridge
