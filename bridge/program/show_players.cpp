/*
 * Keeps shows in memory and plays any number of them side by side on one io_context. Play begins a
 * show's cursor and calls OnTimer, which hands over the frames due and lets Arm set the timer for
 * the next one, until the cursor has no more and Ended runs. Each frame passes through the sink
 * into the show's own `frames`, and LeadRoute then compares all playing shows to decide which one
 * the route gets. Shows are added and never removed, so pointers to them and the route indices
 * they hold stay good as long as the route list keeps its order.
 */
#include "program/show_players.h"

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "program/show_config.h"
#include "program/show_file.h"
#include "program/show_playback.h"
#include "program/snapshot_store.h"
#include "show/snapshot_name.h"

namespace bridge {
namespace program {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

// One show read into memory, with the state of its current or last play. The reader and the loss
// shows are opened on `bytes`, so that buffer must not change or move after loading. Timer
// handlers keep a plain pointer to the struct, which is why it lives behind a unique_ptr.
struct ShowPlayers::Show {
    explicit Show(asio::io_context& io) : timer(io) {}

    ShowSetting setting;
    std::string file;
    std::vector<uint8_t> bytes;
    show::ShowReader reader;
    show::Ticks length = 0;  // one round, 0 when not known
    // Per universe of the show, the routes it plays into.
    std::vector<std::vector<size_t>> targets;
    // Kept per show even while another show leads the route, so that LeadRoute can fall back to it
    // at once when the leader ends.
    std::vector<Frame> frames;  // each universe's newest frame (size 0: none yet)

    bool playing = false;
    std::string by;
    uint8_t priority = 99;
    bool loop = false;
    uint64_t order = 0;
    Clock::time_point start;
    show::ShowCursor cursor;
    Lateness late;  // of the frames handed over in this play
    uint64_t played = 0;
    asio::steady_timer timer;
};

class ShowPlayers::Sink final : public show::CursorSink {
public:
    Sink(ShowPlayers& players, Show& s) : players_(players), show_(s) {}
    bool Take(size_t universe, const Frame& frame, show::Ticks due) override
    {
        // Stored before the routes are renewed, because LeadRoute chooses among these stored
        // frames and would otherwise forward the previous one.
        show_.frames[universe] = frame;
        for (const size_t route : show_.targets[universe]) players_.LeadRoute(route);
        if (show_.targets[universe].empty()) return false;
        const auto offset = std::chrono::microseconds(due * show_.reader.Info().tickMicros);
        // Lateness counts from the planned moment: with 1000 us ticks a frame due at tick 40 and
        // handed over 41.5 ms after the start is 1.5 ms late.
        show_.late.Add(Clock::now() - (show_.start + std::chrono::duration_cast<Clock::duration>(offset)));
        ++show_.played;
        return true;
    }
    void Note(show::ReadResult what, show::Ticks at) override
    {
        std::fprintf(stderr, "vexa bridge: show %s: %s at %.3f s\n", show_.setting.name.c_str(), show::ToText(what),
                     static_cast<double>(at) * show_.reader.Info().tickMicros / 1e6);
    }

private:
    ShowPlayers& players_;
    Show& show_;
};

namespace {

// An interface's universe is matched by the interface's identifier, the other kinds by number
// through SameUniverse. More than one route may match the same universe.
bool Plays(const show::ShowUniverse& u, const Route& r)
{
    if (u.kind == show::UniverseKind::Interface) return r.mapping.interfaceId == u.identifier;
    return SameUniverse(r.mapping, u);
}

// The length of one round: the show read through once.
show::Ticks LengthOf(const uint8_t* data, size_t size)
{
    // A separate reader, so that measuring does not move the position of the one the show plays
    // from.
    show::ShowReader reader;
    if (reader.Open(data, size) != show::OpenResult::Ok) return 0;
    show::ShowFrame f;
    show::Ticks first = 0, last = 0;
    if (!reader.SeekToKeyFrameBefore(0, &first)) return 0;
    show::ReadResult r;
    while ((r = reader.Next(&f)) == show::ReadResult::Frame || r == show::ReadResult::Skipped) {
        if (r == show::ReadResult::Frame && f.time > last) last = f.time;
    }
    // The recorded end counts only when the reading came to a proper End, so that a hold after the
    // last frame belongs to the round; otherwise the last frame read ends it. First key frame at
    // 200, last frame at 5000 and end at 6000 give 5800 ticks.
    const show::Ticks end = r == show::ReadResult::End && reader.EndTime() > last ? reader.EndTime() : last;
    return end > first ? end - first : 0;
}

// Empty for a disabled trigger; an enabled one reads like "sACN 1 slot 5 at 128".
std::string TriggerText(const ShowTrigger& t)
{
    if (!t.enabled) return std::string();
    const std::string universe =
        t.protocol == Protocol::Sacn ? "sACN " + std::to_string(t.universe) : "Art-Net " + PortAddressText(t.universe);
    return universe + " slot " + std::to_string(t.slot) + " at " + std::to_string(t.level);
}

}  // namespace

ShowPlayers::ShowPlayers(asio::io_context& io, const BridgeConfig& config, Routes& routes,
                         std::function<void(size_t)> renew)
    : io_(io), config_(config), routes_(routes), renew_(std::move(renew))
{
}

ShowPlayers::~ShowPlayers() { StopAll(); }

// The pointer stays valid when more shows are read, since the vector moves only the unique_ptrs.
// Null when no show of that name has been read.
ShowPlayers::Show* ShowPlayers::Find(const std::string& name) const
{
    for (auto& s : shows_) {
        if (s->setting.name == name) return s.get();
    }
    return nullptr;
}

bool ShowPlayers::Exists(const std::string& name) const
{
    if (Find(name) != nullptr) return true;
    // The name is checked before a path is built from it.
    if (show::SnapshotNameProblem(name) != nullptr) return false;
    ShowSetting setting;
    setting.name = name;
    std::error_code e;
    return std::filesystem::is_regular_file(std::filesystem::u8path(ShowFileOf(config_, setting)), e);
}

// Builds the show aside and appends it only once it is read and opened, so a failure leaves the
// list as it was. Callers rely on the new show being shows_.back().
bool ShowPlayers::LoadShow(const ShowSetting& setting, std::string* error)
{
    std::unique_ptr<Show> s(new Show(io_));
    s->setting = setting;
    s->file = ShowFileOf(config_, setting);
    std::string why;
    if (!ReadShowFile(s->file, &s->bytes, &why)) {
        *error = "show " + setting.name + ": cannot read " + s->file + ": " + why;
        return false;
    }
    const show::OpenResult opened = s->reader.Open(s->bytes.data(), s->bytes.size());
    if (opened != show::OpenResult::Ok) {
        *error = "show " + setting.name + ": " + s->file + ": " + show::ToText(opened);
        return false;
    }
    s->length = LengthOf(s->bytes.data(), s->bytes.size());
    const size_t count = s->reader.Info().universeCount;
    s->targets.resize(count);
    s->frames.resize(count);
    const std::vector<Route>& all = routes_.All();
    for (size_t u = 0; u < count; ++u) {
        for (size_t r = 0; r < all.size(); ++r) {
            // Routes are kept by index into routes_, so the route list must not be reordered or
            // shortened once shows are loaded.
            if (Plays(s->reader.Universe(u), all[r])) s->targets[u].push_back(r);
        }
    }
    s->priority = setting.priority;
    s->loop = setting.loop;
    shows_.push_back(std::move(s));
    return true;
}

// The configured shows come first, so that a loss look naming one of them finds it and uses its
// bytes; a look not among them is read here by name. The first failure ends the loading, with the
// shows read so far still in the list.
bool ShowPlayers::Load(std::string* error)
{
    for (const ShowSetting& setting : config_.shows) {
        if (!LoadShow(setting, error)) return false;
    }
    std::vector<Route>& all = routes_.All();
    for (Route& r : all) {
        const LossSetting& loss = r.mapping.loss;
        if (!loss.hasKind || loss.kind != output::LossKind::Show) continue;
        Show* s = Find(loss.look);
        if (s == nullptr) {
            ShowSetting setting;
            setting.name = loss.look;
            if (!LoadShow(setting, error)) {
                *error = MappingName(r.mapping) + ": the loss " + *error;
                return false;
            }
            s = shows_.back().get();
        }
        // The route's own universe in the show, else its only one.
        const show::ShowReader& reader = s->reader;
        // The universe count, one past the last index, stands for "not found". In a show of 3
        // universes a match at index 1 ends the search, and 3 is left when none matches.
        size_t universe = reader.Info().universeCount;
        for (size_t u = 0; u < reader.Info().universeCount && universe == reader.Info().universeCount; ++u) {
            if (Plays(reader.Universe(u), r)) universe = u;
        }
        if (universe == reader.Info().universeCount && reader.Info().universeCount == 1) universe = 0;
        lossShows_.emplace_back(new LossShow);
        if (!lossShows_.back()->Open(s->bytes.data(), s->bytes.size(), universe)) {
            *error = MappingName(r.mapping) + ": the loss show " + s->setting.name + " (" + s->file + ") has no " +
                     MappingName(r.mapping) + " nor a single universe to play";
            return false;
        }
        // The route only borrows the pointer: lossShows_ owns the object, so this ShowPlayers must
        // live as long as the routes use it.
        r.loss.show = lossShows_.back().get();
    }
    return true;
}

void ShowPlayers::StartAtStart()
{
    for (const auto& s : shows_) {
        std::string error;
        // A show that cannot start is logged and the others still start.
        if (s->setting.atStart && !Play(s->setting.name, -1, -1, "start", &error)) {
            std::fprintf(stderr, "vexa bridge: %s\n", error.c_str());
        }
    }
}

// Reads the show first if needed, then resets all play state before the first frame goes out. A
// negative `priority` or `loop` falls back to the setting; a `loop` of 0 turns looping off and a
// positive one turns it on, for this play only.
bool ShowPlayers::Play(const std::string& name, int priority, int loop, const std::string& by, std::string* error)
{
    Show* s = Find(name);
    if (s == nullptr) {
        if (const char* problem = show::SnapshotNameProblem(name)) {
            *error = "show '" + name + "': " + problem;
            return false;
        }
        ShowSetting setting;
        setting.name = name;
        if (!LoadShow(setting, error)) return false;
        s = shows_.back().get();
    }
    if (s->playing) s->timer.cancel();
    s->priority = priority >= 0 ? static_cast<uint8_t>(priority) : s->setting.priority;
    s->loop = loop >= 0 ? loop != 0 : s->setting.loop;
    // Size 0 means no frame yet: LeadRoute then passes over this show until the cursor delivers,
    // instead of taking up frames left from its last play.
    for (Frame& f : s->frames) f.size = 0;
    if (!s->cursor.Begin(&s->reader, s->loop)) {
        *error = "show " + name + ": " + s->file + " has nothing to play";
        return false;
    }
    s->playing = true;
    s->late = Lateness();
    s->played = 0;
    // One FineTimers serves all playing shows; Ended drops it with the last of them.
    if (!fine_) fine_.reset(new FineTimers);
    s->by = by;
    // A restart takes a new number too: if A is 1 and B is 2 at equal priority, starting A again
    // makes it 3 and it leads.
    s->order = ++started_;
    s->start = Clock::now();
    size_t routes = 0;
    for (const auto& t : s->targets) routes += t.size();
    std::fprintf(stderr, "vexa bridge: show %s playing%s at priority %u into %zu route%s (%s)\n", name.c_str(),
                 s->loop ? " in a loop" : "", static_cast<unsigned>(s->priority), routes, routes == 1 ? "" : "s",
                 by.c_str());
    // Called directly rather than through the timer, so that what is due at the start goes out at
    // once and the first wait is armed.
    OnTimer(*s);
    return true;
}

bool ShowPlayers::Stop(const std::string& name, const std::string& by, std::string* error)
{
    Show* s = Find(name);
    if (s == nullptr || !s->playing) {
        *error = "show " + name + " is not playing";
        return false;
    }
    Ended(*s, ("stopped (" + by + ")").c_str());
    return true;
}

// Unlike Ended, this neither logs nor picks new leaders, so the routes keep the play state they
// had.
void ShowPlayers::StopAll()
{
    for (auto& s : shows_) {
        if (s->playing) {
            s->timer.cancel();
            s->playing = false;
        }
    }
    fine_.reset();
}

void ShowPlayers::Arm(Show& s)
{
    show::Ticks at = 0;
    Sink sink(*this, s);
    if (!s.cursor.NextDue(sink, &at)) {
        Ended(s, "ended");
        return;
    }
    const auto offset = std::chrono::microseconds(at * s.reader.Info().tickMicros);
    // An absolute time counted from the start, so that one late wake-up does not delay the later
    // ones: with 1000 us ticks, tick 250 is set for 250 ms after the start whenever tick 249 was
    // handled.
    s.timer.expires_at(s.start + std::chrono::duration_cast<Clock::duration>(offset));
    Show* which = &s;
    s.timer.async_wait([this, which](const boost::system::error_code& e) {
        // A wait that had already expired when it was cancelled still arrives without an error;
        // the `playing` check keeps it from advancing a stopped show.
        if (!e && which->playing) OnTimer(*which);
    });
}

void ShowPlayers::OnTimer(Show& s)
{
    const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - s.start);
    Sink sink(*this, s);
    // The division rounds down, so no tick counts before it is complete: 25,900 us at 1000 us a
    // tick is tick 25. After a delay the cursor catches up to the present in one call.
    if (!s.cursor.Advance(static_cast<show::Ticks>(elapsed.count()) / s.reader.Info().tickMicros, sink)) {
        Ended(s, "ended");
        return;
    }
    Arm(s);
}

void ShowPlayers::Ended(Show& s, const char* why)
{
    s.timer.cancel();
    // Must be cleared before Lead, so that LeadRoute leaves this show out and gives its routes to
    // the next one, or to none.
    s.playing = false;
    std::fprintf(stderr, "vexa bridge: show %s %s\n", s.setting.name.c_str(), why);
    Lead(s);
    bool any = false;
    for (const auto& other : shows_) any = any || other->playing;
    if (!any) fine_.reset();
}

void ShowPlayers::Lead(const Show& s)
{
    for (const auto& routes : s.targets) {
        for (const size_t route : routes) LeadRoute(route);
    }
}

// The playing show of the highest priority with a frame for the route leads
// it; of equal priorities the one started last.
void ShowPlayers::LeadRoute(size_t route)
{
    const Show* lead = nullptr;
    const Frame* frame = nullptr;
    for (const auto& s : shows_) {
        if (!s->playing) continue;
        for (size_t u = 0; u < s->targets.size(); ++u) {
            bool plays = false;
            for (const size_t r : s->targets[u]) plays = plays || r == route;
            // A show without a frame for this route does not hold it, whatever its priority.
            if (!plays || s->frames[u].size == 0) continue;
            // With priorities 100, 100 and 90 started in that order, the second leads. If two
            // universes of one show play into the route, the first with a frame wins, since
            // neither comparison is then true.
            if (lead == nullptr || s->priority > lead->priority ||
                (s->priority == lead->priority && s->order > lead->order)) {
                lead = s.get();
                frame = &s->frames[u];
            }
        }
    }
    RoutePlay& play = routes_.All()[route].play;
    // Without a leader only `active` falls; the priority and frame keep their old values and mean
    // nothing until it is set again.
    play.active = lead != nullptr;
    if (lead != nullptr) {
        play.priority = lead->priority;
        play.frame = *frame;
    }
    // Marked even when the same show still leads, because its frame may be a new one.
    play.changed = true;
    renew_(route);
}

std::vector<ShowStatus> ShowPlayers::Status() const
{
    std::vector<ShowStatus> out;
    const std::vector<Route>& all = routes_.All();
    for (const auto& s : shows_) {
        ShowStatus st;
        st.name = s->setting.name;
        st.file = s->file;
        // Seconds per tick: at 1000 us a length of 5800 ticks shows as 5.8 s.
        const double tick = s->reader.Info().tickMicros / 1e6;
        st.lengthS = static_cast<double>(s->length) * tick;
        for (size_t u = 0; u < s->targets.size(); ++u) {
            st.universes.push_back(ShowUniverseName(s->reader.Universe(u)));
            for (const size_t r : s->targets[u]) st.playsTo.push_back(all[r].mapping.interfaceId);
        }
        st.playing = s->playing;
        // An idle show reports its settings, which a start without overrides would use, not the
        // values of its last play.
        st.priority = s->playing ? s->priority : s->setting.priority;
        st.loop = s->playing ? s->loop : s->setting.loop;
        st.trigger = TriggerText(s->setting.trigger);
        if (s->playing) {
            st.startedBy = s->by;
            const auto elapsed = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - s->start);
            const show::Ticks ticks = static_cast<show::Ticks>(elapsed.count()) / s->reader.Info().tickMicros;
            st.positionS = static_cast<double>(s->cursor.PositionAt(ticks)) * tick;
            st.rounds = s->cursor.Rounds();
        }
        // The last play's, also once it has ended.
        st.frames = s->played;
        st.lateP50Ms = s->late.Quantile(0.5);
        st.lateP99Ms = s->late.Quantile(0.99);
        st.lateMaxMs = s->late.Max();
        out.push_back(std::move(st));
    }
    AddUnread(&out);
    return out;
}

// The shows of the state folder not read yet, by name: listed so that they
// can be started (and read then).
void ShowPlayers::AddUnread(std::vector<ShowStatus>* out) const
{
    namespace fs = std::filesystem;
    std::error_code e;
    const fs::path folder = fs::u8path(StateFolder(config_.network.statePath));
    std::vector<ShowStatus> unread;
    // A folder that is missing or cannot be read sets `e` and ends the loop, so the status lists
    // no unread shows instead of failing.
    for (fs::directory_iterator it(folder, e), end; !e && it != end; it.increment(e)) {
        const fs::path& path = it->path();
        if (path.extension() != kShowFileExtension) continue;
        const std::string name = path.stem().u8string();
        std::error_code ignored;
        // A name already read is left out even if its file lies elsewhere, so no name is listed
        // twice through this folder.
        if (show::SnapshotNameProblem(name) != nullptr || Find(name) != nullptr || !it->is_regular_file(ignored)) {
            continue;
        }
        ShowStatus st;
        st.name = name;
        st.file = path.u8string();
        unread.push_back(std::move(st));
    }
    // Directory order is unspecified; sorting keeps the list steady from one status to the next.
    std::sort(unread.begin(), unread.end(), [](const ShowStatus& a, const ShowStatus& b) { return a.name < b.name; });
    out->insert(out->end(), unread.begin(), unread.end());
}

}  // namespace program
}  // namespace bridge
