/*
 * Runs one client's side of the live protocol: it parses the client's messages, applies the
 * permitted ones to the model, and works out what the client has yet to be told. Subscribe
 * rebuilds streams_ and watched_; TakeEvents and TakeFrames later walk those lists and compare the
 * model with what is recorded as last sent. That record is updated as a message is built, so the
 * messages appended must be delivered, and in order. A refused message leaves both the feed and
 * the model as they were.
 */
#include "console/live_feed.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "console/console_actions.h"
#include "console/console_json.h"
#include "console/http_types.h"
#include "console/local_request.h"

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

std::string ErrorMessage(const std::string& reason) { return DumpJson(json{{"type", "error"}, {"error", reason}}); }

bool Known(const ConsoleModel& model, const std::string& id)
{
    for (const InterfaceRecord& record : model.Interfaces())
        if (record.id == id) return true;
    return false;
}

// A field holding an array of strings: false with `error` set otherwise.
bool Strings(const json& message, const char* field, std::vector<std::string>* out, std::string* error)
{
    const auto it = message.find(field);
    if (it == message.end()) {
        *error = std::string("missing field \"") + field + "\"";
        return false;
    }
    if (!it->is_array()) {
        *error = std::string("\"") + field + "\" must be an array of strings";
        return false;
    }
    for (const json& item : *it) {
        if (!item.is_string()) {
            *error = std::string("\"") + field + "\" must be an array of strings";
            return false;
        }
        const std::string text = item.get<std::string>();
        // Repeats are dropped, so an interface named twice in a subscribe does not get two streams
        // carrying the same frames.
        if (std::find(out->begin(), out->end(), text) == out->end()) out->push_back(text);
    }
    return true;
}

bool ReadFrame(const ConsoleModel& model, const std::string& id, FrameDirection direction, Frame* frame)
{
    const bool found = direction == FrameDirection::Output ? model.OutputFrame(id, frame) : model.InputFrame(id, frame);
    // A size of 0 means nothing was sent yet and counts as no frame. FrameMessage relies on this
    // when it reads bytes[0] and computes size - 1.
    return found && frame->size > 0;
}

}  // namespace

std::string LiveFeed::Hello() const { return DumpJson(json{{"type", "hello"}, {"can_control", canControl_}}); }

std::string LiveFeed::Receive(std::string_view text, ConsoleModel& model)
{
    // Checked before parsing, so an oversized message costs no parse.
    if (text.size() > kMaxBodyBytes) return ErrorMessage("the message is larger than 64 KiB");
    // With exceptions turned off, bad JSON comes back as a discarded value, which the next line
    // turns into an error reply.
    const json message = json::parse(text, nullptr, false);
    if (message.is_discarded()) return ErrorMessage("the message is not JSON");
    if (!message.is_object()) return ErrorMessage("the message must be a JSON object");
    const auto type = message.find("type");
    if (type == message.end() || !type->is_string()) return ErrorMessage("missing field \"type\"");
    const std::string name = type->get<std::string>();
    if (name == "subscribe") return Subscribe(message, model);
    if (name == "set" || name == "release" || name == "blackout") {
        // Only the messages that change something need control; a client that may only view has
        // already been served its subscribe above.
        if (!canControl_) return ErrorMessage("this token may view only");
        return Act(name, message, model);
    }
    return ErrorMessage("unknown message type");
}

std::string LiveFeed::Subscribe(const json& message, const ConsoleModel& model)
{
    std::vector<std::string> ids, frames;
    std::string error;
    if (!Strings(message, "interfaces", &ids, &error) || !Strings(message, "frames", &frames, &error))
        return ErrorMessage(error);
    // Every id and frame name is checked before anything is cleared, so a refused subscribe leaves
    // the previous subscription running.
    for (const std::string& id : ids)
        if (!Known(model, id)) return ErrorMessage("no interface " + id);
    for (const std::string& f : frames)
        if (f != "output" && f != "input") return ErrorMessage("frames must be \"output\" or \"input\"");
    streams_.clear();
    watched_.clear();
    next_ = 0;
    // One stream per interface and direction, one watched entry per interface: two ids with both
    // directions make four streams and two entries. With an empty frames list the layers are still
    // followed, and an empty interfaces list ends the subscription. New entries start unsent, so
    // whole states go out again.
    for (const std::string& id : ids) {
        for (const std::string& f : frames) {
            Stream stream;
            stream.id = id;
            stream.direction = f == "output" ? FrameDirection::Output : FrameDirection::Input;
            streams_.push_back(stream);
        }
        Watched watched;
        watched.id = id;
        watched_.push_back(watched);
    }
    return std::string();
}

std::string LiveFeed::Act(const std::string& type, const json& message, ConsoleModel& model)
{
    std::string error;
    if (type == "blackout") {
        bool on = false;
        if (!ParseBlackout(message, &on, &error)) return ErrorMessage(error);
        ApplyBlackout(model, on, peer_);
        return std::string();
    }
    const auto field = message.find("interface");
    if (field == message.end() || !field->is_string()) return ErrorMessage("missing field \"interface\"");
    const std::string id = field->get<std::string>();
    // Layer() is asked only for an id found among the interfaces, and a nullptr from it gets the
    // same reply as an unknown id.
    LocalLayer* layer = Known(model, id) ? model.Layer(id) : nullptr;
    if (!layer) return ErrorMessage("no interface " + id);
    if (type == "set") {
        LocalSetRequest set;
        if (!ParseLocalSet(message, &set, &error)) return ErrorMessage(error);
        ApplyLocalSet(model, id, *layer, set, peer_);
    } else {
        LocalReleaseRequest release;
        if (!ParseLocalRelease(message, true, &release, &error)) return ErrorMessage(error);
        ApplyLocalRelease(model, id, *layer, release, peer_);
    }
    return std::string();
}

void LiveFeed::TakeEvents(ConsoleModel& model, std::vector<std::string>* out)
{
    const bool blackout = model.Blackout();
    if (!blackoutSent_ || blackout != blackout_) {
        out->push_back(DumpJson(json{{"type", "blackout"}, {"on", blackout}}));
        blackoutSent_ = true;
        blackout_ = blackout;
    }
    for (Watched& watched : watched_) {
        const LocalLayer* layer = model.Layer(watched.id);
        // The generation moves with each real change of the layer, so comparing it replaces
        // comparing all slots. An entry without a layer stays unsent and is tried again at the
        // next call.
        if (!layer || (watched.sent && layer->Generation() == watched.generation)) continue;
        out->push_back(
            DumpJson(json{{"type", "local"}, {"interface", watched.id}, {"layer", LayerJson(*layer, blackout)}}));
        watched.sent = true;
        watched.generation = layer->Generation();
    }
}

bool LiveFeed::FrameMessage(const ConsoleModel& model, Stream& stream, std::string* message) const
{
    Frame frame;
    if (!ReadFrame(model, stream.id, stream.direction, &frame)) return false;
    // A change list only makes sense against a frame of the same size, so a new size sends every
    // slot again.
    const bool whole = !stream.sent || frame.size != stream.last.size;
    json m{{"type", "frame"},
           {"interface", stream.id},
           {"direction", stream.direction == FrameDirection::Output ? "output" : "input"},
           {"start_code", frame.bytes[0]},
           {"size", frame.size - 1}};
    if (whole) {
        m["slots"] = FrameJson(frame)["slots"];
    } else {
        json changes = json::array();
        for (uint16_t slot = 1; slot < frame.size; ++slot)
            if (frame.bytes[slot] != stream.last.bytes[slot]) changes.push_back(json::array({slot, frame.bytes[slot]}));
        // Nothing differs, so nothing is sent. A change of start code alone still goes out, with
        // an empty change list.
        if (changes.empty() && frame.bytes[0] == stream.last.bytes[0]) return false;
        m["changes"] = std::move(changes);
    }
    *message = DumpJson(m);
    stream.sent = true;
    // The next change list is computed against this copy. It has to equal what the client holds,
    // or a slot the client missed would stay wrong there until it changed again.
    stream.last = frame;
    return true;
}

void LiveFeed::TakeFrames(const ConsoleModel& model, size_t limit, std::vector<std::string>* out)
{
    const size_t count = streams_.size();
    size_t taken = 0;
    // Goes round the streams at most once, starting at next_. With three streams, next_ = 1 and
    // limit 1, if stream 1 is unchanged and stream 2 is sent, next_ becomes (2 + 1) % 3 = 0. When
    // the limit is not reached, every stream has been looked at and next_ can stay.
    for (size_t step = 0; step < count && taken < limit; ++step) {
        const size_t at = (next_ + step) % count;
        std::string message;
        if (!FrameMessage(model, streams_[at], &message)) continue;
        out->push_back(std::move(message));
        ++taken;
        if (taken == limit) next_ = (at + 1) % count;
    }
}

std::string LiveFeed::StatusMessage(const ConsoleModel& model)
{
    json status = json::parse(model.StatusJson(), nullptr, false);
    // A status that does not parse is sent as an empty object, so the message keeps its shape.
    if (status.is_discarded()) status = json::object();
    return DumpJson(json{{"type", "status"}, {"status", std::move(status)}});
}

}  // namespace console
}  // namespace bridge
