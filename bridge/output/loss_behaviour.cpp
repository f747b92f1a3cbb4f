/*
 * Keeps a state and the time it began, and works out the frame to show from those two whenever it
 * is asked. Next and the calls that report sources gone or back first let Advance pass the timed
 * changes already due, so that Look mixes frames for the right state. A loss or a return then
 * freezes the frame shown at that moment into held_ or from_, where the next wait or fade starts.
 * No timer runs here: time moves on only through the `now` of these calls.
 */
#include "output/loss_behaviour.h"

#include <cstring>

#include "output/crossfade.h"

namespace bridge {
namespace output {

namespace {

void SetZeros(Frame* f)
{
    f->size = kFrameBytes;
    std::memset(f->bytes, 0, sizeof f->bytes);
}

// Built once, on the first call, and shared by every object, so the zero look needs no frame of
// its own.
const Frame& Zeros()
{
    static const Frame zeros = [] {
        Frame f;
        SetZeros(&f);
        return f;
    }();
    return zeros;
}

}  // namespace

const char* LossKindName(LossKind kind)
{
    switch (kind) {
    case LossKind::Hold: return "hold";
    case LossKind::Zero: return "zero";
    case LossKind::Scene: return "scene";
    case LossKind::Show: return "show";
    }
    return "hold";
}

const char* LossStateName(LossState state)
{
    switch (state) {
    case LossState::Network: return "network";
    case LossState::Waiting: return "waiting";
    case LossState::FadingIn: return "fading in";
    case LossState::LossLook: return "loss look";
    case LossState::FadingBack: return "fading back";
    }
    return "network";
}

LossBehaviour::LossBehaviour(LossConfig config) : config_(config) { SetZeros(&scene_); }

void LossBehaviour::SetScene(const Frame& scene)
{
    if (scene.size == 0) {
        SetZeros(&scene_);
    } else {
        scene_ = scene;
    }
}

void LossBehaviour::Enter(LossState state, Millis at)
{
    state_ = state;
    since_ = at;
}

void LossBehaviour::Offer(const Frame& network, Millis now)
{
    if (network.size == 0) return;
    network_ = network;
    SourcesBack(now);
}

// Only a loss seen while the network shows or fades back counts; repeated reports leave the
// running wait alone. The look is taken before Enter, since it depends on the old state and
// since_. The second Advance passes a wait of 0 at once.
void LossBehaviour::SourcesGone(Millis now)
{
    Advance(now);
    if (state_ != LossState::Network && state_ != LossState::FadingBack) return;
    Look(now, &held_);
    Enter(config_.kind == LossKind::Hold ? LossState::LossLook : LossState::Waiting, now);
    Advance(now);
}

void LossBehaviour::SourcesBack(Millis now)
{
    Advance(now);
    if (state_ == LossState::Network || state_ == LossState::FadingBack) return;
    // from_ may be both an input of the running fade and the place its mix is written to, which
    // Crossfade allows.
    Look(now, &from_);
    Enter(LossState::FadingBack, now);
    Advance(now);
}

// Each state begins at the time the previous one was due, so late calls don't stretch the
// sequence. With `after` 1000 and `fadeIn` 500, a loss at 0 first looked at again at 1800 enters
// the fade at 1000 and the loss look at 1500.
void LossBehaviour::Advance(Millis now)
{
    Millis due = 0;
    // A wait or fade of 0 ends where it begins: one call may pass several.
    while (NextChange(&due) && now >= due) {
        switch (state_) {
        case LossState::Waiting:
            from_ = held_;
            show_ = held_;  // a show holds the look until its first frame
            Enter(LossState::FadingIn, due);
            break;
        case LossState::FadingIn: Enter(LossState::LossLook, due); break;
        case LossState::FadingBack: Enter(LossState::Network, due); break;
        case LossState::Network:
        case LossState::LossLook: return;
        }
    }
}

bool LossBehaviour::NextChange(Millis* at) const
{
    switch (state_) {
    case LossState::Waiting: *at = since_ + config_.after; return true;
    case LossState::FadingIn: *at = since_ + config_.fadeIn; return true;
    case LossState::FadingBack: *at = since_ + config_.fadeOut; return true;
    case LossState::Network:
    case LossState::LossLook: return false;
    }
    return false;
}

bool LossBehaviour::WantsShow() const
{
    return config_.kind == LossKind::Show && (state_ == LossState::FadingIn || state_ == LossState::LossLook);
}

bool LossBehaviour::Moving() const
{
    return state_ == LossState::FadingIn || state_ == LossState::FadingBack || WantsShow();
}

const Frame& LossBehaviour::LossTarget() const
{
    switch (config_.kind) {
    case LossKind::Hold: return held_;
    case LossKind::Zero: return Zeros();
    case LossKind::Scene: return scene_;
    case LossKind::Show: return show_;
    }
    return held_;
}

void LossBehaviour::Look(Millis now, Frame* out) const
{
    // A `now` before since_ counts as the start of the fade.
    const Millis elapsed = now > since_ ? now - since_ : 0;
    switch (state_) {
    case LossState::Network: *out = network_; return;
    case LossState::Waiting: *out = held_; return;
    case LossState::FadingIn: Crossfade(from_, LossTarget(), elapsed, config_.fadeIn, out); return;
    case LossState::LossLook: *out = LossTarget(); return;
    case LossState::FadingBack: Crossfade(from_, network_, elapsed, config_.fadeOut, out); return;
    }
}

bool LossBehaviour::Next(Millis now, const Frame* show, Frame* out)
{
    Advance(now);
    // Stored after Advance, which puts held_ into show_ when the fade in begins; the other way
    // round, that would overwrite the show's first frame.
    if (WantsShow() && show != nullptr && show->size != 0) show_ = *show;
    Look(now, out);
    return out->size != 0;
}

}  // namespace output
}  // namespace bridge
