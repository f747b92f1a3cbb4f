/*
 * Takes shows from the command line into the configuration, checks the names of all shows and loss
 * shows, and finds the file a show plays from. A show given as a path keeps that path; one given
 * by name is looked up in the state folder when its file is asked for.
 */
#include "program/show_config.h"

#include <filesystem>

#include "program/snapshot_store.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace program {

namespace {

bool EndsWith(const std::string& text, const std::string& end)
{
    return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A failure leaves config as it was, since the show is added last.
bool ParsePlay(const std::string& text, BridgeConfig* config, std::string* error)
{
    ShowSetting s;
    s.loop = true;
    s.atStart = true;
    const bool isFile = text.find('/') != std::string::npos || text.find('\\') != std::string::npos ||
                        EndsWith(text, kShowFileExtension);
    if (isFile) {
        s.file = text;
        const size_t slash = text.find_last_of("/\\");
        // "looks/intro.vxs" gives "intro.vxs" here and "intro" once the extension is cut.
        s.name = text.substr(slash == std::string::npos ? 0 : slash + 1);
        if (EndsWith(s.name, kShowFileExtension)) s.name.resize(s.name.size() - std::string(kShowFileExtension).size());
    } else {
        const size_t at = text.find('@');
        // Without an '@' the position is npos and the whole text is the name; "intro@150" gives
        // "intro" and hands "150" to ParsePriority.
        s.name = text.substr(0, at);
        if (at != std::string::npos && !ParsePriority(text.substr(at + 1), &s.priority, error)) return false;
    }
    config->shows.push_back(s);
    return true;
}

bool CheckShows(const BridgeConfig& config, std::string* error)
{
    for (size_t i = 0; i < config.shows.size(); ++i) {
        const ShowSetting& s = config.shows[i];
        if (const char* problem = show::SnapshotNameProblem(s.name)) {
            *error = "show '" + s.name + "': " + problem;
            return false;
        }
        // Names are compared, not files: two paths ending in the same file name clash.
        for (size_t k = 0; k < i; ++k) {
            if (config.shows[k].name == s.name) {
                *error = "show " + s.name + " is given twice";
                return false;
            }
        }
    }
    for (const Mapping& m : config.mappings) {
        if (m.loss.hasKind && m.loss.kind == output::LossKind::Show) {
            if (const char* problem = show::SnapshotNameProblem(m.loss.look)) {
                *error = MappingName(m) + ": loss show '" + m.loss.look + "': " + problem;
                return false;
            }
        }
    }
    return true;
}

std::string ShowFileOf(const BridgeConfig& config, const ShowSetting& s)
{
    if (!s.file.empty()) return s.file;
    const std::filesystem::path folder = std::filesystem::u8path(StateFolder(config.network.statePath));
    return (folder / std::filesystem::u8path(s.name + kShowFileExtension)).u8string();
}

}  // namespace program
}  // namespace bridge
