/*
 * Turns the presence or absence of network frames into the frame a route offers, its log line and
 * its next wake time. TakeMerge feeds the behaviour held in RouteLoss, then MakeLossFrame asks it
 * for a frame, drawing on LossShow when it wants a show. LossChangeLine and LossWakeAt read the
 * state that this step leaves, so they belong after it.
 */
#include "program/route_loss.h"

#include <cstdio>

namespace bridge {
namespace program {

namespace {

std::string Seconds(Millis ms)
{
    char text[32];
    // %g drops trailing zeros: 2500 ms reads "2.5 s", 2000 ms reads "2 s".
    std::snprintf(text, sizeof text, "%g s", static_cast<double>(ms) / 1000.0);
    return text;
}

}  // namespace

void TakeMerge(RouteLoss& loss, const Frame& merge, Millis now)
{
    if (merge.size != 0) {
        loss.hadNetwork = true;
        loss.behaviour.Offer(merge, now);
    } else if (loss.hadNetwork) {
        // Reached only after a first network frame, so a route that never had a source does not
        // start a loss.
        loss.behaviour.SourcesGone(now);
    }
}

bool LossShow::Open(const uint8_t* data, size_t size, size_t universe)
{
    universe_ = universe;
    running_ = false;
    if (reader_.Open(data, size) != show::OpenResult::Ok || universe >= reader_.Info().universeCount) return false;
    first_.size = 0;
    show::ShowFrame f;
    show::ReadResult r;
    // Reads ahead past skipped records and other universes' frames. If the show has none for this
    // universe, first_ stays empty and Open still succeeds.
    while (first_.size == 0 && ((r = reader_.Next(&f)) == show::ReadResult::Frame || r == show::ReadResult::Skipped)) {
        if (r == show::ReadResult::Frame && f.universe == universe) first_ = *f.frame;
    }
    reader_.Rewind();
    return true;
}

const Frame* LossShow::FrameAt(bool wanted, Millis now)
{
    if (!wanted) {
        running_ = false;
        return nullptr;
    }
    if (!running_) {
        frame_ = first_;
        // A failed Begin leaves running_ false, so the next wanted call tries again from the
        // start.
        running_ = cursor_.Begin(&reader_, true);
        start_ = now;
        if (!running_) return nullptr;
    }
    // Counted from start_ rather than from the last call, so rounding down never adds up: 46 ms at
    // 500 µs a tick is tick 92.
    const uint64_t micros = static_cast<uint64_t>(now - start_) * 1000u;
    cursor_.Advance(micros / reader_.Info().tickMicros, *this);
    return &frame_;
}

bool LossShow::Take(size_t universe, const Frame& frame, show::Ticks /*due*/)
{
    if (universe != universe_) return false;
    frame_ = frame;
    return true;
}

bool MakeLossFrame(RouteLoss& loss, Millis now)
{
    // Cleared before the frame is made; a caller whose offer is refused must set it again.
    loss.due = false;
    const Frame* show = loss.show != nullptr ? loss.show->FrameAt(loss.behaviour.WantsShow(), now) : nullptr;
    loss.behaviour.Next(now, show, &loss.frame);
    // Hold is what the output did before loss behaviours: the interface's
    // output slot keeps its last frame, and the console's layer goes on
    // alone over no network frame.
    if (loss.behaviour.Config().kind == output::LossKind::Hold &&
        loss.behaviour.State() != output::LossState::Network) {
        loss.frame.size = 0;
    }
    return loss.frame.size != 0;
}

std::string LossChangeLine(RouteLoss& loss)
{
    using output::LossState;
    const LossState state = loss.behaviour.State();
    if (state == loss.logged) return std::string();
    const LossState was = loss.logged;
    // Stored before the line is built, so each change is reported once; of several between two
    // calls only the last is seen.
    loss.logged = state;
    const output::LossConfig& c = loss.behaviour.Config();
    switch (state) {
    case LossState::Waiting: return "sources gone; " + loss.text + " in " + Seconds(c.after);
    case LossState::FadingIn: return "fading to " + loss.text + " over " + Seconds(c.fadeIn);
    case LossState::LossLook:
        if (c.kind == output::LossKind::Hold) return "sources gone; holding the last look";
        return loss.text + " now (" + Seconds(c.after + c.fadeIn) + " after the loss)";
    case LossState::FadingBack: return "network back; fading back over " + Seconds(c.fadeOut);
    case LossState::Network: return was == LossState::FadingBack ? "network back in full" : "network back";
    }
    return std::string();
}

bool LossWakeAt(const RouteLoss& loss, Millis now, Millis* at)
{
    if (loss.behaviour.Moving()) {
        *at = now + kLossFrameMs;
        // At 1000 the next frame is due at 1023, but a change at 1010 brings the wake forward to
        // 1010.
        Millis change = 0;
        // The fade's last frame on time, not up to a frame late.
        if (loss.behaviour.NextChange(&change) && change < *at) *at = change;
        return true;
    }
    return loss.behaviour.NextChange(at);
}

Millis LossSince(const RouteLoss& loss)
{
    const Millis since = loss.behaviour.Since();
    // The later of the two, so the result never precedes madeAt.
    return since > loss.madeAt ? since : loss.madeAt;
}

}  // namespace program
}  // namespace bridge
