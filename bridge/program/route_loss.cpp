#include "program/route_loss.h"

#include <cstdio>

namespace bridge {
namespace program {

namespace {

std::string Seconds(Millis ms)
{
    char text[32];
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
        loss.behaviour.SourcesGone(now);
    }
}

bool MakeLossFrame(RouteLoss& loss, Millis now)
{
    loss.due = false;
    loss.behaviour.Next(now, nullptr, &loss.frame);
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
    return since > loss.madeAt ? since : loss.madeAt;
}

}  // namespace program
}  // namespace bridge
