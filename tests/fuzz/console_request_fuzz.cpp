// Any request through the web console's API, and the same bytes as a
// WebSocket message, against a model in memory. Every answer has a known
// status, every JSON answer is JSON, and a refused request or message
// changes nothing: not a layer, not the blackout, not the log. The layers
// stay whole (held count and free slots agree), and the frame they make over
// a network frame keeps the rules (never shorter than the network's, the
// start code kept, all zeros under the blackout).
//
// Input: a method byte, a flags byte (bit 0: tokens configured, bit 1: an
// Origin matching the Host, bit 2: a JSON content type, bit 3: the control
// token, bit 4: the view token), then the target up to the first newline,
// then the body.
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "console/api.h"
#include "console/console_json.h"
#include "console/fake_model.h"
#include "console/live_feed.h"
#include "fuzz/fuzz_check.h"

using namespace bridge::console;
using nlohmann::json;

namespace {

const unsigned char kPage[] = "<!DOCTYPE html>";

const Asset* Assets(std::string_view path)
{
    static const Asset page{"/", "text/html; charset=utf-8", kPage, sizeof kPage - 1};
    return path == "/" ? &page : nullptr;
}

// Everything a request may change, as text.
std::string State(const testing::FakeModel& model)
{
    std::string state = model.blackout ? "B" : "b";
    for (const auto& e : model.entries_) state += DumpJson(LayerJson(e.layer, false));
    return state + std::to_string(model.log.size());
}

void CheckLayer(const LocalLayer& layer, const std::string& body)
{
    unsigned held = 0;
    for (uint16_t slot = 1; slot <= bridge::kDmxSlots; ++slot) {
        if (layer.Mode(slot) != SlotMode::Free)
            ++held;
        else
            FUZZ_CHECK(layer.Value(slot) == 0);
    }
    FUZZ_CHECK(held == layer.Held());

    bridge::Frame network;
    network.size = static_cast<uint16_t>(body.size() % (bridge::kFrameBytes + 1));
    for (size_t i = 0; i < network.size; ++i) network.bytes[i] = static_cast<uint8_t>(body[i]);
    for (const bool blackout : {false, true}) {
        bridge::Frame out;
        layer.Apply(network, blackout, &out);
        FUZZ_CHECK(out.size >= network.size && out.size <= bridge::kFrameBytes);
        if (network.size > 0) FUZZ_CHECK(out.bytes[0] == network.bytes[0]);
        if (blackout) {
            FUZZ_CHECK(out.size > 0);
            for (size_t i = 1; i < out.size; ++i) FUZZ_CHECK(out.bytes[i] == 0);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const char* const kMethods[] = {"GET", "PUT", "DELETE", "POST", "HEAD", "PATCH"};
    static const std::set<int> kStatuses = {200, 400, 401, 403, 404, 405, 413, 415, 426};
    const std::string input(reinterpret_cast<const char*>(data), size);
    if (input.size() < 2) return 0;
    const uint8_t flags = data[1];
    const std::string rest = input.substr(2);
    const size_t newline = rest.find('\n');
    const std::string target = rest.substr(0, newline);
    const std::string body = newline == std::string::npos ? std::string() : rest.substr(newline + 1);

    testing::FakeModel model;
    model.entries_[0].layer.Set(SlotMode::Park, {3, 4}, 30);
    ApiConfig config;
    config.version = "1.0.0";
    config.assets = &Assets;
    if (flags & 1) {
        config.access.loopbackOnly = false;
        config.access.controlToken = "control-token-0123456789";
        config.access.viewToken = "view-token-0123456789abc";
    }
    Api api(model, config);

    HttpRequest request;
    request.method = kMethods[data[0] % 6];
    request.target = target;
    request.host = "127.0.0.1:8080";
    if (flags & 2) request.origin = "http://127.0.0.1:8080";
    if (flags & 4) request.contentType = "application/json";
    if (flags & 8) request.authorization = "Bearer control-token-0123456789";
    if (flags & 16) request.cookie = "vexa_token=view-token-0123456789abc";
    request.body = body;
    request.peer = "127.0.0.1";

    const std::string before = State(model);
    const HttpResponse response = api.Handle(request);
    FUZZ_CHECK(kStatuses.count(response.status) == 1);
    if (response.contentType == "application/json")
        FUZZ_CHECK(!json::parse(response.body, nullptr, false).is_discarded());
    if (response.status != 200) FUZZ_CHECK(State(model) == before);
    for (auto& e : model.entries_) CheckLayer(e.layer, body);

    LiveFeed feed(true, "127.0.0.1");
    const std::string beforeMessage = State(model);
    const std::string answer = feed.Receive(body, model);
    if (!answer.empty()) {
        const json parsed = json::parse(answer, nullptr, false);
        FUZZ_CHECK(parsed.is_object() && parsed.contains("type") && parsed["type"] == "error");
        FUZZ_CHECK(State(model) == beforeMessage);
    }
    std::vector<std::string> out;
    feed.TakeEvents(model, &out);
    feed.TakeFrames(model, 8, &out);
    for (const std::string& m : out) FUZZ_CHECK(!json::parse(m, nullptr, false).is_discarded());
    for (auto& e : model.entries_) CheckLayer(e.layer, body);
    return 0;
}
