// Reading the status model back from its JSON record (the status file of a
// running bridge). The file is another process's, and may be anything: every
// value's type is checked before it is taken, and the first field that does
// not fit is named in the error.
#include <cstdint>
#include <utility>

#include "program/status_json.h"

namespace bridge {
namespace program {

namespace {

using Record = nlohmann::ordered_json;

// A count: 0 for numbers not above 0 (negative ones), the largest count for
// numbers beyond it (a cast of those would be undefined).
uint64_t CountOf(const Record& v)
{
    if (v.is_number_unsigned()) return v.get<uint64_t>();
    if (v.is_number_integer()) return 0;
    constexpr double kBeyond = 18446744073709551616.0;  // 2^64
    const double number = v.get<double>();
    if (!(number > 0)) return 0;
    return number >= kBeyond ? UINT64_MAX : static_cast<uint64_t>(number);
}

// One object of the record, read field by field. The first fault is kept in
// `error` and every later read does nothing, so a reader's code reads its
// fields in a row and checks once.
class Fields {
public:
    Fields(const Record& value, std::string where, std::string* error)
        : value_(value), where_(std::move(where)), error_(error)
    {
        if (!value_.is_object()) Fail(where_.empty() ? "not an object" : where_ + " is not an object");
    }

    bool Ok() const { return error_->empty(); }
    std::string Where(const char* key) const { return where_.empty() ? key : where_ + "." + key; }

    void Text(const char* key, std::string* out)
    {
        if (const Record* v = Get(key, &Record::is_string, "a string")) *out = v->get<std::string>();
    }
    void Flag(const char* key, bool* out)
    {
        if (const Record* v = Get(key, &Record::is_boolean, "true or false")) *out = v->get<bool>();
    }
    void Real(const char* key, double* out)
    {
        if (const Record* v = Number(key)) *out = v->get<double>();
    }
    void Texts(const char* key, std::vector<std::string>* out)
    {
        const Record* v = Array(key);
        if (v == nullptr) return;
        for (const Record& item : *v) {
            if (!item.is_string()) {
                Fail(Where(key) + " holds what is not a string");
                return;
            }
            out->push_back(item.get<std::string>());
        }
    }
    void Count(const char* key, uint64_t* out)
    {
        if (const Record* v = Number(key)) *out = CountOf(*v);
    }
    // A text that names one of two choices; true when it is the second.
    void Choice(const char* key, const char* first, const char* second, bool* isSecond)
    {
        const Record* v = Get(key, &Record::is_string, "a string");
        if (v == nullptr) return;
        const std::string text = v->get<std::string>();
        if (text != first && text != second) {
            Fail(Where(key) + " is neither \"" + first + "\" nor \"" + second + "\"");
            return;
        }
        *isSecond = text == second;
    }
    // nullptr when missing (or after a fault).
    const Record* Number(const char* key) { return Get(key, &Record::is_number, "a number"); }
    const Record* Array(const char* key) { return Get(key, &Record::is_array, "an array"); }
    const Record* Object(const char* key) { return Get(key, &Record::is_object, "an object"); }

    void Fail(const std::string& why)
    {
        if (Ok()) *error_ = why;
    }

private:
    const Record* Get(const char* key, bool (Record::*is)() const noexcept, const char* type)
    {
        if (!Ok()) return nullptr;
        const auto found = value_.find(key);
        if (found == value_.end()) return nullptr;
        if (!((*found).*is)()) {
            Fail(Where(key) + " is not " + type);
            return nullptr;
        }
        return &*found;
    }

    const Record& value_;
    std::string where_;
    std::string* error_;
};

// Counts by reason: the reasons are the record's keys, any text, so one
// named in an error is quoted as in a log line.
void CountsOf(Fields& parent, const char* key, std::vector<std::pair<std::string, uint64_t>>* counts)
{
    const Record* v = parent.Object(key);
    if (v == nullptr) return;
    for (const auto& item : v->items()) {
        if (!item.value().is_number()) {
            parent.Fail(parent.Where(key) + " " + LogQuoted(item.key()) + " is not a number");
            return;
        }
        counts->emplace_back(item.key(), CountOf(item.value()));
    }
}

void InterfaceOf(Fields& universe, InterfaceStatus* i, std::string* error)
{
    const Record* v = universe.Object("interface");
    if (v == nullptr) return;
    Fields f(*v, universe.Where("interface"), error);
    f.Text("id", &i->id);
    f.Text("state", &i->state);
    f.Count("frames_written", &i->framesWritten);
    f.Count("frames_sent", &i->framesSent);
    f.Count("frames_received", &i->framesReceived);
    f.Count("writes_failed", &i->writesFailed);
    f.Count("reads_failed", &i->readsFailed);
    f.Count("reconnections", &i->reconnections);
}

SourceStatus SourceOf(const Record& v, const std::string& where, std::string* error)
{
    SourceStatus s;
    Fields f(v, where, error);
    f.Text("id", &s.id);
    f.Text("name", &s.name);
    f.Count("age_ms", &s.ageMs);
    // A priority is 0-255 or none (-1): no cast of a number out of range.
    if (const Record* p = f.Number("priority")) {
        const double priority = p->get<double>();
        s.priority = priority >= 0 && priority < 256 ? static_cast<int>(priority) : -1;
    }
    return s;
}

UniverseStatus UniverseOf(const Record& v, const std::string& where, std::string* error)
{
    UniverseStatus u;
    Fields f(v, where, error);
    bool toNetwork = false;
    f.Choice("direction", "to_interface", "to_network", &toNetwork);
    u.toInterface = !toNetwork;
    bool artnet = false;
    f.Choice("protocol", "sacn", "artnet", &artnet);
    u.sacn = !artnet;
    f.Text("universe", &u.universe);
    f.Text("name", &u.name);
    if (const Record* sources = f.Array("sources")) {
        for (size_t i = 0; i < sources->size() && f.Ok(); ++i) {
            u.sources.push_back(SourceOf((*sources)[i], f.Where("sources") + "[" + std::to_string(i) + "]", error));
        }
    }
    f.Count("packets", &u.packets), f.Count("malformed", &u.malformed), f.Count("out_of_order", &u.outOfOrder);
    f.Count("merges", &u.merges), f.Count("refused", &u.refused), f.Count("bad_names", &u.badNames);
    f.Count("frames_written", &u.framesWritten), f.Count("frames_replaced", &u.framesReplaced);
    f.Count("frames_read", &u.framesRead), f.Count("packets_sent", &u.packetsSent);
    f.Count("send_errors", &u.sendErrors), f.Count("input_losses", &u.inputLosses);
    f.Text("loss", &u.loss), f.Text("loss_look", &u.lossLook), f.Text("loss_state", &u.lossState);
    f.Count("loss_since_ms", &u.lossSinceMs);
    uint64_t priority = 0;
    f.Count("priority", &priority);
    u.priority = static_cast<uint8_t>(priority > UINT8_MAX ? UINT8_MAX : priority);
    InterfaceOf(f, &u.interface, error);
    return u;
}

ShowStatus ShowOf(const Record& v, const std::string& where, std::string* error)
{
    ShowStatus s;
    Fields f(v, where, error);
    f.Text("name", &s.name), f.Text("file", &s.file), f.Real("length_s", &s.lengthS);
    f.Texts("universes", &s.universes), f.Texts("plays_to", &s.playsTo), f.Flag("playing", &s.playing);
    f.Text("started_by", &s.startedBy), f.Real("position_s", &s.positionS), f.Count("rounds", &s.rounds);
    uint64_t priority = 0;
    f.Count("priority", &priority);
    s.priority = static_cast<int>(priority > 200 ? 200 : priority);
    f.Flag("loop", &s.loop), f.Text("trigger", &s.trigger), f.Count("frames", &s.frames);
    f.Real("late_p50_ms", &s.lateP50Ms), f.Real("late_p99_ms", &s.lateP99Ms), f.Real("late_max_ms", &s.lateMaxMs);
    return s;
}

}  // namespace

bool StatusFromRecord(const Record& record, BridgeStatus* status, std::string* error)
{
    std::string fault;
    // Top-level fields are named by their key alone.
    Fields top(record, "", &fault);
    const Record* universes = top.Array("universes");
    if (top.Ok() && universes == nullptr) fault = "no universes";
    BridgeStatus s;
    top.Count("uptime_ms", &s.uptimeMs);
    top.Text("cid", &s.cid);
    top.Text("source_name", &s.sourceName);
    top.Text("local_address", &s.localAddress);
    top.Count("artpoll_received", &s.polls);
    top.Count("artpollreply_sent", &s.pollReplies);
    top.Count("artpoll_held", &s.pollsHeld);
    top.Count("sacn_not_ours", &s.sacnNotOurs);
    top.Count("artnet_not_ours", &s.artnetNotOurs);
    CountsOf(top, "sacn_dropped", &s.sacnDrops);
    CountsOf(top, "artnet_dropped", &s.artnetDrops);
    for (size_t i = 0; universes != nullptr && i < universes->size() && top.Ok(); ++i) {
        s.universes.push_back(UniverseOf((*universes)[i], "universes[" + std::to_string(i) + "]", &fault));
    }
    // A record of a bridge from before shows has none.
    const Record* shows = top.Array("shows");
    for (size_t i = 0; shows != nullptr && i < shows->size() && top.Ok(); ++i) {
        s.shows.push_back(ShowOf((*shows)[i], "shows[" + std::to_string(i) + "]", &fault));
    }
    if (!fault.empty()) {
        *error = fault;
        return false;
    }
    *status = std::move(s);
    return true;
}

bool StatusFromJson(const std::string& json, BridgeStatus* status, std::string* error)
{
    const Record record = Record::parse(json, nullptr, /*allow_exceptions=*/false);
    if (record.is_discarded()) {
        *error = "not JSON";
        return false;
    }
    return StatusFromRecord(record, status, error);
}

}  // namespace program
}  // namespace bridge
