// What one interface shows when its universe's network sources are gone and
// when they come back. Pure, no allocation: the program feeds it the
// network's merged frame, tells it when the sources are gone and back, and
// asks it, with the time, at each frame the interface can take, for the frame
// to write. Its output takes the network merge's place under the console's
// local layer and the blackout.
//
//   network ──gone──▶ waiting `after` ──▶ fading in ──▶ loss look
//      ▲                  │                  │              │
//      └── fading back ◀──┴───────back───────┴──────────────┘
//
// `hold` has no wait and no fade in: the frame shown at the loss is its loss
// look from the loss on. Every fade is linear per slot (Crossfade) from the
// frame shown at the moment it starts, so an interrupted fade never jumps: a
// return during a fade in fades back from the mix shown then. Fades are
// computed for the time of each call, at whatever rate the interface takes
// frames. A loss during a fade back holds the mix shown then and waits
// `after` anew: every loss gets its full wait.
#pragma once
#include <cstdint>

#include "common/frame.h"

namespace bridge {
namespace output {

enum class LossKind : uint8_t {
    Hold,   // the last frame stays (the default)
    Zero,   // 512 zeros, start code 0
    Scene,  // a snapshot's frame (SetScene)
    Show,   // the frames of a show player, given to each Next
};

enum class LossState : uint8_t {
    Network,     // the network's frame goes out
    Waiting,     // sources gone: the last frame is held until `after` has passed
    FadingIn,    // from the held frame to the loss look
    LossLook,    // the loss look goes out (for hold: the held frame)
    FadingBack,  // sources back: from what was shown to the network's frame
};

// The words for the log and the status: "hold", "zero", "scene", "show";
// "network", "waiting", "fading in", "loss look", "fading back".
const char* LossKindName(LossKind kind);
const char* LossStateName(LossState state);

struct LossConfig {
    LossKind kind = LossKind::Hold;
    Millis after = 0;    // from the loss to the start of the fade in (not for hold)
    Millis fadeIn = 0;   // to the loss look (0: a cut; not for hold)
    Millis fadeOut = 0;  // back to the network when a source returns (0: a cut)
};

class LossBehaviour {
public:
    explicit LossBehaviour(LossConfig config = LossConfig{});

    // The scene's frame for LossKind::Scene (512 zeros until set; a frame
    // of size 0 sets them again). A fade under way goes on to the new frame.
    void SetScene(const Frame& scene);

    // The network's newest merged frame (size 0 is ignored). A frame while
    // the sources are gone brings them back at `now`: a merge has a frame
    // only while a source drives it.
    void Offer(const Frame& network, Millis now);
    // The universe has no source any more. Waits `after` from `now`; a loss
    // during a fade back holds the mix shown at `now`.
    void SourcesGone(Millis now);
    // A source drives the universe again: the network takes over from the
    // frame shown at `now`, over `fadeOut`.
    void SourcesBack(Millis now);

    // The frame to write at `now` into `out`; false (out's size 0) when there
    // is nothing to write: no network frame yet and nothing held or faded to.
    // `show` is the show player's frame for `now` (LossKind::Show, while
    // WantsShow); null or size 0 keeps the last one given, and a show that
    // has given none yet holds the frame shown when its fade in began.
    bool Next(Millis now, const Frame* show, Frame* out);

    LossState State() const { return state_; }
    // When the state began, on the caller's clock (a timed change counts from
    // its due time, not from the call that saw it).
    Millis Since() const { return since_; }
    const LossConfig& Config() const { return config_; }
    // The show player's frames are taken (LossKind::Show, fading in or in
    // the loss look): the player runs while this holds.
    bool WantsShow() const;
    // The output changes with time alone (a fade, a show): Next is asked at
    // the interface's frame rate. Otherwise it changes only with the calls
    // above, or at NextChange.
    bool Moving() const;
    // When the state next changes with time alone (the wait's or a fade's
    // end) into `at`; false when only a call can change it.
    bool NextChange(Millis* at) const;

private:
    void Advance(Millis now);
    void Enter(LossState state, Millis at);
    // The frame the current state shows at `now`.
    void Look(Millis now, Frame* out) const;
    const Frame& LossTarget() const;

    LossConfig config_;
    LossState state_ = LossState::Network;
    Millis since_ = 0;
    Frame network_;  // the newest network frame
    Frame held_;     // the frame shown when the sources went
    Frame from_;     // the frame shown when the current fade began
    Frame scene_;
    Frame show_;  // the show's newest frame
};

}  // namespace output
}  // namespace bridge
