// One step of a linear crossfade between two frames, slot by slot: the value
// at `elapsed` of a fade of `duration` from `from` to `to`. Pure, no
// allocation: it runs for every frame an interface takes while a fade lasts.
#pragma once
#include "common/frame.h"

namespace bridge {
namespace output {

// out = from + (to - from) * elapsed / duration per slot, rounded to the
// nearest level, a half up: (from * (duration - elapsed) + to * elapsed +
// duration / 2) / duration in integers. `elapsed` beyond `duration` counts as
// `duration`, so a fade of 0 is a cut to `to`. The frame is as long as the
// longer of the two, a slot missing from one counting as 0 there; its start
// code is `to`'s (`from`'s when `to` is empty): a start code cannot be
// faded, and the fade is already the target's data. `out` may be `&from`
// or `&to`.
void Crossfade(const Frame& from, const Frame& to, Millis elapsed, Millis duration, Frame* out);

}  // namespace output
}  // namespace bridge
