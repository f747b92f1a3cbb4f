// An output's loss behaviour as configured: the mapping's own keys (loss,
// loss_after, loss_fade_in, loss_fade_out) over the bridge's loss_policy and
// blackout_after, which stay what they were: `blackout` is `zero` after
// blackout_after, with no fade.
#pragma once
#include <string>

#include "output/loss_behaviour.h"
#include "output/output_slot.h"
#include "program/config.h"

namespace bridge {
namespace program {

// "hold", "zero", "scene NAME" or "show NAME" (NAME a snapshot's or show's
// name). False with `error` for anything else.
bool ParseLoss(const std::string& text, LossSetting* out, std::string* error);

// What the behaviour of mapping `m` is, with `global` for what it does not
// say. A show on loss is played by the route's loss show (route_loss.h).
output::LossConfig LossConfigOf(const Mapping& m, const output::OutputConfig& global);
output::LossKind LossKindOf(const Mapping& m, const output::OutputConfig& global);

// Reads the snapshot of every mapping whose loss is a scene from the state
// folder (beside the state file) into the mapping. False with `error`
// naming the mapping, the file and the fault when one is missing or bad.
bool LoadLossScenes(BridgeConfig* config, std::string* error);

// "zero", "scene wash", "show act1": for the log and the status.
std::string LossText(const Mapping& m, const output::OutputConfig& global);

}  // namespace program
}  // namespace bridge
