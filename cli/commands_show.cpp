// vexa record and vexa play: shows without a console. record keeps what the
// network sends (each universe merged as the bridge merges it) in a show
// file (docs/shows.md); play sends a show's universes to interfaces at their
// recorded times.
#include <atomic>
#include <csignal>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "commands.h"
#include "exit_codes.h"
#include "interface.h"
#include "mapping_words.h"
#include "play_output.h"
#include "program/config.h"
#include "program/platform.h"
#include "program/show_file.h"
#include "program/show_playback.h"
#include "program/show_record.h"
#include "show/show_reader.h"

namespace vexacli {

namespace {

using bridge::program::Mapping;
using bridge::program::Protocol;

// Set by the signal handler; Play is given the flag itself, not its value at the start, so it can
// see the change while it runs.
std::atomic<bool> g_stopPlay{false};

extern "C" void OnPlayInterrupt(int /*signal*/) { g_stopPlay = true; }

// A universe of the command line ("1", "0:0:1"), as a mapping to no interface.
bool ParseUniverseWord(Protocol protocol, const std::string& text, Mapping* out, std::string* error)
{
    // Refused before "=show" is appended, or "1=2468" would reach ParseMapping as "1=2468=show"
    // with a less helpful error.
    if (text.find('=') != std::string::npos) {
        *error = "'" + text + "': vexa record takes universes alone (e.g. --sacn 1 --artnet 0:0:1)";
        return false;
    }
    // Reuses the parser of full mappings: "1" becomes "1=show", where "show" merely fills the
    // interface's place.
    return bridge::program::ParseMapping(protocol, text + "=show", out, error);
}

// 1500 ticks of 1000 microseconds are 1.5 s. The cast comes first, so the product is taken in
// floating point and cannot overflow an integer.
double Seconds(bridge::show::Ticks ticks, uint32_t tickMicros) { return static_cast<double>(ticks) * tickMicros / 1e6; }

}  // namespace

int RunRecord(const RecordOptions& options)
{
    using namespace bridge::program;
    RecordConfig config;
    config.path = options.file;
    config.overwrite = options.force;
    config.bind = options.bind;
    config.duration = options.duration;
    MappingWordRules rules;
    rules.parse = ParseUniverseWord;
    rules.badWord = [](const std::string& error) { PrintError(error, "see `vexa record --help`"); };
    // Universe 1 of sACN and universe 1 of Art-Net are different universes, so the protocol is
    // compared as well.
    rules.clashes = [](const Mapping& before, const Mapping& m) {
        return before.protocol == m.protocol && before.universe == m.universe;
    };
    rules.repeated = [](const Mapping& m) { PrintError(MappingName(m) + " is given twice"); };
    if (!ReadMappingWords({{Protocol::Sacn, options.sacn}, {Protocol::Artnet, options.artnet}}, rules,
                          &config.universes)) {
        return kExitUsage;
    }
    // Without --sacn or --artnet the words parse without error into an empty list, so this needs
    // its own check.
    if (config.universes.empty()) {
        PrintError("no universe to record", "e.g. vexa record show.vxs --sacn 1 2 --artnet 0:0:1");
        return kExitUsage;
    }
    switch (RunRecord(config)) {
    case RecordEnd::Done: return kExitOk;
    case RecordEnd::Refused: return kExitUsage;
    case RecordEnd::WriteFailed: return kExitWriteFailed;
    }
    // Reached only by a value outside the three cases, which counts as a failed write and not as
    // success.
    return kExitWriteFailed;
}

// Everything that can be refused from the words and the file alone is checked first: the mappings,
// the show and the universes it holds. Only then are interfaces opened and tied to universes. Play
// runs until the show ends or a signal sets the flag, after which the outputs are stopped and the
// totals printed.
int RunPlay(const PlayOptions& options)
{
    using namespace bridge::program;
    namespace show = bridge::show;
    const char* path = options.file.c_str();
    std::vector<Mapping> mappings;
    MappingWordRules rules;
    rules.parse = ParseMapping;
    rules.badWord = [](const std::string& error) { PrintError(error, "see `vexa play --help`"); };
    // The clash is judged by interface, unlike in RunRecord: 1=2468 with 2=2468 is refused, since
    // two universes would drive one output, while this rule lets 1=2468 with 1=2470 pass.
    rules.clashes = [](const Mapping& before, const Mapping& m) { return before.interfaceId == m.interfaceId; };
    rules.repeated = [](const Mapping& m) {
        PrintError("interface " + m.interfaceId + " is given twice", "one universe plays to an interface");
    };
    if (!ReadMappingWords({{Protocol::Sacn, options.sacn}, {Protocol::Artnet, options.artnet}}, rules, &mappings)) {
        return kExitUsage;
    }
    if (mappings.empty()) {
        PrintError("nothing to play to", "map the show's universes to interfaces, e.g. --sacn 1=2468");
        return kExitUsage;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    if (!ReadShowFile(options.file, &bytes, &error)) {
        PrintError("cannot read " + options.file + ": " + error);
        return kExitUsage;
    }
    ShowPlayback playback;
    // Playback is handed a pointer into `bytes`, which is declared before it and so outlives it.
    // Keep that order, and leave `bytes` unchanged from here on.
    const show::OpenResult opened = playback.Open(bytes.data(), bytes.size());
    if (opened != show::OpenResult::Ok) {
        PrintError(options.file + ": " + show::ToText(opened));
        return kExitUsage;
    }
    const show::ShowReader& reader = playback.Reader();
    const size_t count = reader.Info().universeCount;
    std::vector<size_t> indexOf;
    for (const Mapping& m : mappings) {
        // `count` is one past the last valid index and stands for not found; the loop stops at the
        // first match.
        size_t index = count;
        for (size_t u = 0; u < count && index == count; ++u) {
            if (bridge::program::SameUniverse(m, reader.Universe(u))) index = u;
        }
        // A mapping the show cannot serve ends the command before an interface is opened, with the
        // show's own universes named as a help.
        if (index == count) {
            std::string names;
            for (size_t u = 0; u < count; ++u)
                names += (u == 0 ? "" : ", ") + bridge::program::ShowUniverseName(reader.Universe(u));
            PrintError(options.file + " has no " + MappingName(m), "its universes: " + names);
            return kExitUsage;
        }
        // Kept in step with `mappings`: entry i is the show's universe for mapping i, as the loop
        // that sets the targets relies on.
        indexOf.push_back(index);
    }
    // Playback and the outputs hold plain pointers to these objects, so each is allocated on its
    // own and does not move when a vector grows. `outputs` is declared after `interfaces` and is
    // therefore destroyed first, while the handles it was given still exist.
    std::vector<std::unique_ptr<OpenInterface>> interfaces;
    std::vector<std::unique_ptr<PlayOutput>> outputs;
    for (size_t i = 0; i < mappings.size(); ++i) {
        interfaces.emplace_back(new OpenInterface());
        // When a later interface fails to open, the return destroys those opened before it; no
        // frame has been played yet.
        if (const int failed = interfaces.back()->Open(mappings[i].interfaceId)) return failed;
        outputs.emplace_back(new PlayOutput(interfaces.back()->Get()));
        playback.SetTarget(indexOf[i], outputs.back().get());
    }
    const uint32_t tick = reader.Info().tickMicros;
    // The lambda captures `path` and `tick` by reference, so both must live until Play has
    // returned. Notes go to stderr with their place in the show, and playing is not ended from
    // here.
    playback.HandNotesTo([&](show::ReadResult what, show::Ticks at) {
        std::fprintf(stderr, "vexa play: %s at %.3f s: %s\n", path, Seconds(at, tick), show::ToText(what));
    });
    // Installed only now, as none of the steps above looks at the flag.
    std::signal(SIGINT, OnPlayInterrupt);
    std::signal(SIGTERM, OnPlayInterrupt);
    std::fprintf(stderr, "vexa play: playing %s%s (SIGINT ends)\n", path, options.loop ? " in a loop" : "");
    // The lambda limits the life of `fine` to the playing itself, so it is gone before the outputs
    // are stopped and the report is made.
    const show::ReadResult end = [&] {
        const FineTimers fine;  // each frame on time on Windows too
        return playback.Play(options.loop, g_stopPlay);
    }();
    // All outputs are stopped before the counts are added up, so the total is read when playing is
    // over.
    for (auto& output : outputs) output->Stop();
    uint64_t replaced = 0;
    for (const auto& output : outputs) replaced += output->Replaced();
    const Lateness& late = playback.Late();
    // NotOpen is the result worded as "stopped after"; every other one is reported as "played".
    // The lateness figures come from the playback's own record.
    std::fprintf(stderr,
                 "vexa play: %s %llu frames of %s (%llu round%s, %llu replaced while an interface was busy); "
                 "late p50 %.1f ms, p99 %.1f ms, max %.1f ms\n",
                 end == show::ReadResult::NotOpen ? "stopped after" : "played",
                 static_cast<unsigned long long>(playback.Counters().frames), path,
                 static_cast<unsigned long long>(playback.Counters().rounds),
                 playback.Counters().rounds == 1 ? "" : "s", static_cast<unsigned long long>(replaced),
                 late.Quantile(0.5), late.Quantile(0.99), late.Max());
    // The status is the same whether the show ran out or was stopped; trouble met on the way shows
    // only in the notes on stderr.
    return kExitOk;
}

}  // namespace vexacli
