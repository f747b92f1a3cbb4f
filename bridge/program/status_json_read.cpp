// Reading the status model back from its JSON record (the status file of a
// running bridge): a small JSON reader for the record StatusJson writes.
#include <cstdint>
#include <cstdlib>
#include <utility>

#include "program/status_model.h"

namespace bridge {
namespace program {

namespace {

struct Value {
    enum class Kind { Null, Bool, Number, Text, Array, Object } kind = Kind::Null;
    double number = 0;
    std::string text;
    std::vector<Value> items;
    std::vector<std::pair<std::string, Value>> fields;

    const Value* Get(const char* key) const
    {
        for (const auto& f : fields) {
            if (f.first == key) return &f.second;
        }
        return nullptr;
    }
    // A count: 0 when missing or not above 0 (NaN too), the largest count for
    // numbers beyond it (a cast of those would be undefined).
    uint64_t Count(const char* key) const
    {
        constexpr double kBeyond = 18446744073709551616.0;  // 2^64
        const Value* v = Get(key);
        if (v == nullptr || v->kind != Kind::Number || !(v->number > 0)) return 0;
        return v->number >= kBeyond ? UINT64_MAX : static_cast<uint64_t>(v->number);
    }
    std::string Text(const char* key) const
    {
        const Value* v = Get(key);
        return v != nullptr && v->kind == Kind::Text ? v->text : std::string();
    }
};

// Recursive descent over the text; nesting is bounded so that a hostile
// file cannot exhaust the stack.
class Reader {
public:
    explicit Reader(const std::string& text) : t_(text) {}

    bool Whole(Value* v)
    {
        if (!Read(v, 0)) return false;
        Space();
        return i_ == t_.size();
    }

private:
    static constexpr int kMaxDepth = 16;

    void Space()
    {
        while (i_ < t_.size() && (t_[i_] == ' ' || t_[i_] == '\n' || t_[i_] == '\r' || t_[i_] == '\t')) ++i_;
    }
    bool Take(char c)
    {
        Space();
        if (i_ >= t_.size() || t_[i_] != c) return false;
        ++i_;
        return true;
    }
    bool Word(const char* w)
    {
        for (size_t n = 0; w[n] != 0; ++n, ++i_) {
            if (i_ >= t_.size() || t_[i_] != w[n]) return false;
        }
        return true;
    }

    bool String(std::string* out)
    {
        if (!Take('"')) return false;
        while (i_ < t_.size() && t_[i_] != '"') {
            char c = t_[i_++];
            if (c == '\\') {
                if (i_ >= t_.size()) return false;
                c = t_[i_++];
                if (c == 'u') {
                    if (i_ + 4 > t_.size()) return false;
                    const long code = std::strtol(t_.substr(i_, 4).c_str(), nullptr, 16);
                    i_ += 4;
                    // The writer escapes only control characters this way.
                    c = static_cast<char>(code < 0x80 ? code : '?');
                } else if (c == 'n') {
                    c = '\n';
                } else if (c == 't') {
                    c = '\t';
                } else if (c != '"' && c != '\\' && c != '/') {
                    return false;
                }
            }
            *out += c;
        }
        return Take('"');
    }

    bool Read(Value* v, int depth)
    {
        if (depth > kMaxDepth) return false;
        Space();
        if (i_ >= t_.size()) return false;
        const char c = t_[i_];
        if (c == '{') {
            v->kind = Value::Kind::Object;
            ++i_;
            if (Take('}')) return true;
            do {
                std::pair<std::string, Value> f;
                if (!String(&f.first) || !Take(':') || !Read(&f.second, depth + 1)) return false;
                v->fields.push_back(std::move(f));
            } while (Take(','));
            return Take('}');
        }
        if (c == '[') {
            v->kind = Value::Kind::Array;
            ++i_;
            if (Take(']')) return true;
            do {
                v->items.emplace_back();
                if (!Read(&v->items.back(), depth + 1)) return false;
            } while (Take(','));
            return Take(']');
        }
        if (c == '"') {
            v->kind = Value::Kind::Text;
            return String(&v->text);
        }
        if (c == 't' || c == 'f') {
            v->kind = Value::Kind::Bool;
            return Word(c == 't' ? "true" : "false");
        }
        if (c == 'n') return Word("null");
        const char* start = t_.c_str() + i_;
        char* end = nullptr;
        v->kind = Value::Kind::Number;
        v->number = std::strtod(start, &end);
        if (end == start) return false;
        i_ += static_cast<size_t>(end - start);
        return true;
    }

    const std::string& t_;
    size_t i_ = 0;
};

std::vector<std::pair<std::string, uint64_t>> CountsOf(const Value* v)
{
    std::vector<std::pair<std::string, uint64_t>> counts;
    if (v == nullptr) return counts;
    for (const auto& f : v->fields) counts.emplace_back(f.first, v->Count(f.first.c_str()));
    return counts;
}

InterfaceStatus InterfaceOf(const Value* v)
{
    InterfaceStatus i;
    if (v == nullptr) return i;
    i.id = v->Text("id");
    i.state = v->Text("state");
    i.framesWritten = v->Count("frames_written");
    i.framesSent = v->Count("frames_sent");
    i.framesReceived = v->Count("frames_received");
    i.writesFailed = v->Count("writes_failed");
    i.readsFailed = v->Count("reads_failed");
    i.reconnections = v->Count("reconnections");
    return i;
}

UniverseStatus UniverseOf(const Value& v)
{
    UniverseStatus u;
    u.toInterface = v.Text("direction") != "to_network";
    u.sacn = v.Text("protocol") == "sacn";
    u.universe = v.Text("universe");
    u.name = v.Text("name");
    if (const Value* sources = v.Get("sources")) {
        for (const Value& s : sources->items) {
            SourceStatus source;
            source.id = s.Text("id");
            source.name = s.Text("name");
            // A priority is 0-255 or none (-1): no cast of a number out of range.
            const Value* p = s.Get("priority");
            const bool hasPriority =
                p != nullptr && p->kind == Value::Kind::Number && p->number >= 0 && p->number < 256;
            source.priority = hasPriority ? static_cast<int>(p->number) : -1;
            source.ageMs = s.Count("age_ms");
            u.sources.push_back(source);
        }
    }
    u.packets = v.Count("packets"), u.malformed = v.Count("malformed"), u.outOfOrder = v.Count("out_of_order");
    u.merges = v.Count("merges"), u.refused = v.Count("refused"), u.badNames = v.Count("bad_names");
    u.framesWritten = v.Count("frames_written"), u.framesReplaced = v.Count("frames_replaced");
    u.framesRead = v.Count("frames_read"), u.packetsSent = v.Count("packets_sent");
    u.sendErrors = v.Count("send_errors"), u.inputLosses = v.Count("input_losses");
    const uint64_t priority = v.Count("priority");
    u.priority = static_cast<uint8_t>(priority > UINT8_MAX ? UINT8_MAX : priority);
    u.interface = InterfaceOf(v.Get("interface"));
    return u;
}

}  // namespace

bool StatusFromJson(const std::string& json, BridgeStatus* status)
{
    Value root;
    if (!Reader(json).Whole(&root) || root.kind != Value::Kind::Object || root.Get("universes") == nullptr) {
        return false;
    }
    BridgeStatus s;
    s.uptimeMs = root.Count("uptime_ms");
    s.cid = root.Text("cid");
    s.sourceName = root.Text("source_name");
    s.localAddress = root.Text("local_address");
    s.polls = root.Count("artpoll_received");
    s.pollReplies = root.Count("artpollreply_sent");
    s.pollsHeld = root.Count("artpoll_held");
    s.sacnNotOurs = root.Count("sacn_not_ours");
    s.artnetNotOurs = root.Count("artnet_not_ours");
    s.sacnDrops = CountsOf(root.Get("sacn_dropped"));
    s.artnetDrops = CountsOf(root.Get("artnet_dropped"));
    for (const Value& u : root.Get("universes")->items) s.universes.push_back(UniverseOf(u));
    *status = std::move(s);
    return true;
}

}  // namespace program
}  // namespace bridge
