/*
 * Turns the frames that routes hand to their interfaces into a show file. Start lays out the
 * universes and opens the writer; then Shown adds frames that changed, Tick passes the time on
 * when nothing changes, and Finish ends the file. Their write results go through Check, which
 * stops the recording at the first failure. All three do nothing while recording_ is false, as it
 * is before Start has succeeded.
 */
#include "program/bridge_recorder.h"

#include <cstdio>
#include <cstring>

namespace bridge {
namespace program {

namespace {

uint64_t UnixMillis()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count());
}

}  // namespace

bool BridgeRecorder::Start(const std::string& path, std::string* error)
{
    path_ = path;
    std::vector<show::ShowUniverse> universes;
    std::vector<std::string> ids;
    for (const Route& r : routes_.All()) {
        // Routes to the same interface share one universe: routes to A, B, A give two universes
        // and universeOf_ 0, 1, 0.
        size_t u = 0;
        while (u < ids.size() && ids[u] != r.mapping.interfaceId) ++u;
        if (u == ids.size()) {
            ids.push_back(r.mapping.interfaceId);
            show::ShowUniverse universe;
            universe.kind = show::UniverseKind::Interface;
            universe.number = 0;
            // An identifier longer than the field is cut to fit and still ends in a zero.
            std::snprintf(universe.identifier, sizeof universe.identifier, "%s", r.mapping.interfaceId.c_str());
            universes.push_back(universe);
        }
        universeOf_.push_back(u);
    }
    last_.assign(universes.size(), Frame());
    if (universes.empty()) {
        *error = "--record: no universe goes to an interface (map one with --sacn or --artnet): nothing to record";
        return false;
    }
    bool exists = false;
    if (!file_.Create(path, false, &exists, error)) {
        *error = "cannot make the recording " + path + ": " + *error;
        return false;
    }
    show::WriterConfig settings;
    settings.createdUnixMillis = UnixMillis();
    if (writer_.Start(settings, universes.data(), universes.size()) != show::WriteResult::Ok) {
        *error = "cannot write the recording " + path + ": " + sink_.Error();
        return false;
    }
    // Frame times count from here on the steady clock, so a change of the system's clock does not
    // shift them; only the creation stamp uses the latter.
    start_ = std::chrono::steady_clock::now();
    recording_ = true;
    std::fprintf(stderr, "vexa bridge: recording what goes to %zu interface%s to %s\n", universes.size(),
                 universes.size() == 1 ? "" : "s", path.c_str());
    return true;
}

show::Ticks BridgeRecorder::Now() const
{
    using namespace std::chrono;
    return static_cast<show::Ticks>(duration_cast<milliseconds>(steady_clock::now() - start_).count());
}

void BridgeRecorder::Check(show::WriteResult result)
{
    if (result == show::WriteResult::Ok) return;
    // Cleared at once, so a failure is logged a single time and no later frame reaches the closed
    // file.
    recording_ = false;
    std::fprintf(stderr,
                 "vexa bridge: cannot write the recording %s: %s; the recording stopped there (it ends at its last "
                 "whole block), the interfaces' output goes on\n",
                 path_.c_str(), sink_.Error().c_str());
    file_.Close();
}

void BridgeRecorder::Shown(size_t index, const Frame& frame)
{
    if (!recording_ || index >= universeOf_.size()) return;
    const size_t u = universeOf_[index];
    Frame& last = last_[u];
    // Compared with the interface's last frame, whichever route it came by. The sizes are compared
    // first, so memcmp covers only bytes both frames have.
    if (last.size == frame.size && std::memcmp(last.bytes, frame.bytes, frame.size) == 0) return;
    last = frame;
    Check(writer_.Add(Now(), u, frame));
}

void BridgeRecorder::Tick()
{
    if (recording_) Check(writer_.Tick(Now()));
}

void BridgeRecorder::Finish()
{
    if (!recording_) return;
    // Taken once, so the length logged is the one written: 1500 ticks print as 1.5 s.
    const show::Ticks end = Now();
    const show::WriteResult result = writer_.Finish(end);
    recording_ = true;
    Check(result);
    // Check has cleared the flag if the ending failed, and has then already logged it and closed
    // the file.
    if (!recording_) return;
    recording_ = false;
    file_.Close();
    const show::WriterCounters& c = writer_.Counters();
    std::fprintf(stderr, "vexa bridge: recorded %llu frames in %.1f s to %s (%llu bytes)\n",
                 static_cast<unsigned long long>(c.frames), static_cast<double>(end) / 1000.0, path_.c_str(),
                 static_cast<unsigned long long>(c.bytes));
}

}  // namespace program
}  // namespace bridge
