/*
 * Settles what an output does once its sources are lost. ParseLoss fills only the kind and look
 * name of a mapping's setting; LossKindOf and LossConfigOf then lay that setting over the
 * bridge-wide policy, value by value. LoadLossScenes has to run after parsing, because it finds
 * each snapshot by the parsed name.
 */
#include "program/loss_config.h"

#include "program/snapshot_store.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace program {

bool ParseLoss(const std::string& text, LossSetting* out, std::string* error)
{
    const size_t space = text.find(' ');
    // Without a space, `space` is npos and substr takes the whole text as the word.
    const std::string word = text.substr(0, space);
    const std::string name = space == std::string::npos ? std::string() : text.substr(space + 1);
    const struct {
        const char* word;
        output::LossKind kind;
        bool named;
    } kinds[] = {{"hold", output::LossKind::Hold, false},
                 {"zero", output::LossKind::Zero, false},
                 {"scene", output::LossKind::Scene, true},
                 {"show", output::LossKind::Show, true}};
    for (const auto& k : kinds) {
        if (word != k.word) continue;
        // A known word with the wrong shape, such as "hold x" or a bare "scene", leaves the loop
        // for the general error below. "scene " with nothing after the space passes here with an
        // empty name, which the name check then judges.
        if (k.named != (space != std::string::npos)) break;
        if (k.named) {
            if (const char* problem = show::SnapshotNameProblem(name)) {
                *error = "loss \"" + text + "\": '" + name + "' is not a name (" + problem + ")";
                return false;
            }
        }
        // Written only after every check has passed, so a refused text leaves the earlier setting
        // untouched.
        out->hasKind = true;
        out->kind = k.kind;
        out->look = name;
        return true;
    }
    *error = "loss is \"hold\", \"zero\", \"scene NAME\" or \"show NAME\", not \"" + text + "\"";
    return false;
}

output::LossKind LossKindOf(const Mapping& m, const output::OutputConfig& global)
{
    if (m.loss.hasKind) return m.loss.kind;
    return global.policy == output::LossPolicy::Blackout ? output::LossKind::Zero : output::LossKind::Hold;
}

output::LossConfig LossConfigOf(const Mapping& m, const output::OutputConfig& global)
{
    output::LossConfig c;
    c.kind = LossKindOf(m, global);
    // The delay is inherited apart from the kind: "zero" without its own delay waits the global
    // blackoutAfter.
    c.after = m.loss.hasAfter ? m.loss.after : global.blackoutAfter;
    c.fadeIn = m.loss.fadeIn;
    c.fadeOut = m.loss.fadeOut;
    // Hold keeps the last frame at the interface, and the network takes
    // over at once when it is back, as it always did.
    if (c.kind == output::LossKind::Hold) c.fadeOut = 0;
    return c;
}

std::string LossText(const Mapping& m, const output::OutputConfig& global)
{
    const output::LossKind kind = LossKindOf(m, global);
    std::string text = output::LossKindName(kind);
    if (kind == output::LossKind::Scene || kind == output::LossKind::Show) text += " " + m.loss.look;
    return text;
}

bool LoadLossScenes(BridgeConfig* config, std::string* error)
{
    const std::string folder = StateFolder(config->network.statePath);
    for (Mapping& m : config->mappings) {
        if (!m.loss.hasKind || m.loss.kind != output::LossKind::Scene) continue;
        show::Snapshot snapshot;
        std::string why;
        // The first failure ends the loop, with the scenes of earlier mappings already filled in.
        if (!ReadSnapshotFile(folder, m.loss.look, &snapshot, &why)) {
            *error = MappingName(m) + ": the loss scene " + m.loss.look + " cannot be used: " + why;
            return false;
        }
        m.loss.scene = snapshot.frame;
    }
    return true;
}

}  // namespace program
}  // namespace bridge
