/*
 * Takes a request through a fixed row of checks and, if it passes, to the handler of its route.
 * Resolve turns the path into a Route, an id and the methods it takes; Api::Handle then checks
 * access, body size, path, method, Origin and role, in that order, and hands over to PageFile or
 * to Routes. Routes trusts those checks and makes none of them again, so a new route is guarded
 * only by what Resolve and IsChanging say of it. CheckUpgrade runs its own shorter row of checks
 * for the WebSocket.
 */
#include "console/api.h"

#include <vector>

#include <nlohmann/json.hpp>

#include "console/console_actions.h"
#include "console/console_json.h"
#include "console/http_target.h"
#include "console/local_request.h"
#include "console/show_api.h"
#include "console/snapshot_api.h"

namespace bridge {
namespace console {

namespace {

using nlohmann::json;

enum class Route : uint8_t {
    NotFound,
    Page,
    Status,
    Interfaces,
    Interface,
    Output,
    Input,
    Local,
    Blackout,
    Network,
    Session,
    Live,
    Snapshots,
    SnapshotPlay,
    Shows,
    ShowPlay,
    ShowStop
};

// The allow text serves twice: Allowed checks the method against it, and a 405 answer sends it as
// the Allow header. It points to string literals, so copies of the struct may share it.
struct Resolved {
    Route route = Route::NotFound;
    std::string id;  // the interface's, or the snapshot's name
    const char* allow = "GET, HEAD";
};

Resolved Resolve(const std::vector<std::string>& s)
{
    Resolved r;
    if (s.empty() || s[0] != "api") {
        r.route = Route::Page;
        return r;
    }
    // The conditions exclude one another by segment count and names. A path under "api" that meets
    // none of them keeps NotFound: "/api/snapshots" is Snapshots, "/api/snapshots/intro/play" is
    // SnapshotPlay with id "intro", and "/api/snapshots/intro" is not found.
    const size_t n = s.size();
    if (n == 2 && s[1] == "status") r.route = Route::Status;
    if (n == 2 && s[1] == "interfaces") r.route = Route::Interfaces;
    if (n == 2 && s[1] == "network") r.route = Route::Network;
    if (n == 2 && s[1] == "session") r.route = Route::Session;
    if (n == 2 && s[1] == "live") r.route = Route::Live;
    if (n == 2 && s[1] == "blackout") {
        r.route = Route::Blackout;
        r.allow = "GET, HEAD, POST";
    }
    if (n == 2 && s[1] == "snapshots") {
        r.route = Route::Snapshots;
        r.allow = "GET, HEAD, POST";
    }
    if (n == 4 && s[1] == "snapshots" && s[3] == "play") {
        r.route = Route::SnapshotPlay;
        r.id = s[2];
        r.allow = "POST";
    }
    if (n == 2 && s[1] == "shows") r.route = Route::Shows;
    if (n == 4 && s[1] == "shows" && (s[3] == "play" || s[3] == "stop")) {
        r.route = s[3] == "play" ? Route::ShowPlay : Route::ShowStop;
        r.id = s[2];
        r.allow = "POST";
    }
    // The id is set before the last segment is known, so an unknown fourth segment leaves an id
    // with the route NotFound.
    if ((n == 3 || n == 4) && s[1] == "interfaces") {
        r.id = s[2];
        if (n == 3)
            r.route = Route::Interface;
        else if (s[3] == "output")
            r.route = Route::Output;
        else if (s[3] == "input")
            r.route = Route::Input;
        else if (s[3] == "local") {
            r.route = Route::Local;
            r.allow = "GET, HEAD, PUT, DELETE";
        }
    }
    return r;
}

// Compares whole entries between the ", " separators, with case, so "GE" or "get" does not pass
// for "GET". An allow text written with another separator would not be split.
bool Allowed(const Resolved& r, const std::string& method)
{
    const std::string_view allow = r.allow;
    size_t start = 0;
    while (start < allow.size()) {
        size_t end = allow.find(", ", start);
        if (end == std::string_view::npos) end = allow.size();
        if (allow.substr(start, end - start) == method) return true;
        start = end + 2;
    }
    return false;
}

// Takes a body that is already JSON text; the overload below serializes a value and answers 200.
// No answer built here may be cached, as the state it shows can change at any moment.
HttpResponse Json(int status, std::string body)
{
    HttpResponse response;
    response.status = status;
    response.contentType = "application/json";
    response.body = std::move(body);
    response.headers.emplace_back("Cache-Control", "no-store");
    return response;
}

HttpResponse Json(const json& value) { return Json(200, DumpJson(value)); }

HttpResponse Error(int status, const std::string& reason) { return Json(status, ErrorJson(reason)); }

HttpResponse Refusal(const AccessDecision& decision)
{
    HttpResponse response = Error(decision.status, decision.reason);
    // HTTP asks for this header on a 401. A 403 goes without it, since sending a token would not
    // help.
    if (decision.status == 401) response.headers.emplace_back("WWW-Authenticate", "Bearer");
    return response;
}

// Handle makes its Origin and control checks only for these methods. A route that changes
// something under another method must have that method added here, or a view-only token could use
// it.
bool IsChanging(const std::string& method) { return method == "PUT" || method == "DELETE" || method == "POST"; }

bool IsBlank(const std::string& body) { return body.find_first_not_of(" \t\r\n") == std::string::npos; }

bool IsJsonType(std::string_view type)
{
    // Parameters are cut off, so "Application/JSON; charset=utf-8" is accepted. With no ';' find
    // gives npos and substr keeps the whole text.
    const std::string_view media = type.substr(0, type.find(';'));
    std::string lower;
    for (const char c : media)
        if (c != ' ' && c != '\t') lower += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
    return lower == "application/json";
}

// The request's body as a JSON value: false with the refusal set.
bool ReadBody(const HttpRequest& request, json* body, HttpResponse* refusal)
{
    if (!IsJsonType(request.contentType)) {
        *refusal = Error(415, "the body must be application/json");
        return false;
    }
    *body = json::parse(request.body, nullptr, false);
    // With exceptions turned off, parse reports bad text as a discarded value. An empty body ends
    // here too, so callers that let the body be left out test for that before the call.
    if (body->is_discarded()) {
        *refusal = Error(400, "the body is not JSON");
        return false;
    }
    return true;
}

// Serves the routes once the request is known to be allowed.
class Routes {
public:
    // Keeps references to the model and the request, so an object must not outlive the call it
    // serves; Handle makes a temporary one for each request.
    Routes(ConsoleModel& model, const HttpRequest& request, bool canControl)
        : model_(model), request_(request), canControl_(canControl)
    {
    }

    HttpResponse Serve(const Resolved& r, const std::string& version)
    {
        switch (r.route) {
        case Route::Status: return Json(200, model_.StatusJson());
        case Route::Interfaces: return InterfacesList();
        case Route::Network: return Json(NetworkJson(model_.Network()));
        case Route::Session: return Json(json{{"can_control", canControl_}, {"version", version}});
        case Route::Blackout: return BlackoutRoute();
        case Route::Live: return Upgrade();
        case Route::Snapshots: return SnapshotsRoute();
        case Route::SnapshotPlay: return PlayRoute(r.id);
        case Route::Shows: return ListShowsRoute(model_);
        case Route::ShowPlay: return ShowPlayRoute(r.id);
        case Route::ShowStop: return StopShowRoute(model_, r.id, request_.peer);
        // Interface, Output, Input and Local come here. Page and NotFound do not, as Handle has
        // answered them before.
        default: return InterfaceRoute(r);
        }
    }

private:
    HttpResponse InterfacesList()
    {
        json list = json::array();
        // Read once before the loop, so that every interface in one answer shows the same blackout
        // state.
        const bool blackout = model_.Blackout();
        for (const InterfaceRecord& record : model_.Interfaces())
            list.push_back(InterfaceJson(record, model_.Layer(record.id), blackout));
        return Json(json{{"interfaces", std::move(list)}});
    }

    HttpResponse BlackoutRoute()
    {
        if (request_.method == "POST") {
            json body;
            HttpResponse refusal;
            if (!ReadBody(request_, &body, &refusal)) return refusal;
            bool on = false;
            std::string error;
            if (!ParseBlackout(body, &on, &error)) return Error(400, error);
            ApplyBlackout(model_, on, request_.peer);
        }
        // Reads the state back from the model, so a POST is answered with what holds after the
        // change and a GET with the same form.
        return Json(json{{"blackout", model_.Blackout()}});
    }

    HttpResponse SnapshotsRoute()
    {
        if (request_.method != "POST") return ListSnapshotsRoute(model_);
        json body;
        HttpResponse refusal;
        if (!ReadBody(request_, &body, &refusal)) return refusal;
        return TakeSnapshotRoute(model_, body, request_.peer);
    }

    // The body is required here, unlike in ShowPlayRoute: an empty one is refused by ReadBody.
    HttpResponse PlayRoute(const std::string& name)
    {
        json body;
        HttpResponse refusal;
        if (!ReadBody(request_, &body, &refusal)) return refusal;
        return PlaySnapshotRoute(model_, name, body, request_.peer);
    }

    HttpResponse ShowPlayRoute(const std::string& name)
    {
        // A body may be left out: the show's own priority and loop.
        json body = json::object();
        HttpResponse refusal;
        // Only a body of no bytes counts as left out and skips the content type check. One of
        // blanks alone goes to ReadBody and is refused.
        if (!request_.body.empty() && !ReadBody(request_, &body, &refusal)) return refusal;
        return PlayShowRoute(model_, name, body, request_.peer);
    }

    static HttpResponse Upgrade()
    {
        HttpResponse response = Error(426, "/api/live is a WebSocket");
        response.headers.emplace_back("Upgrade", "websocket");
        return response;
    }

    HttpResponse InterfaceRoute(const Resolved& r)
    {
        // The id from the path is looked up among the model's interfaces first, so the handlers
        // below work with a record that exists.
        for (const InterfaceRecord& record : model_.Interfaces())
            if (record.id == r.id) return OneInterface(r.route, record);
        return Error(404, "no interface " + r.id);
    }

    HttpResponse OneInterface(Route route, const InterfaceRecord& record)
    {
        Frame frame;
        switch (route) {
        case Route::Interface: return Json(InterfaceJson(record, model_.Layer(record.id), model_.Blackout()));
        case Route::Output:
            // No output yet is answered as an empty frame with 200, while an interface that has
            // received no input is a 404. Size 0 marks the frame as none, whatever its bytes hold.
            if (!model_.OutputFrame(record.id, &frame)) frame.size = 0;
            return Json(FrameJson(frame));
        case Route::Input:
            if (!model_.InputFrame(record.id, &frame))
                return Error(404, "interface " + record.id + " has received no frame");
            return Json(FrameJson(frame));
        default: return LocalRoute(record.id);
        }
    }

    HttpResponse LocalRoute(const std::string& id)
    {
        LocalLayer* layer = model_.Layer(id);
        if (!layer) return Error(404, "interface " + id + " has no local layer");
        std::string error;
        // Each body is read and parsed in full before its Apply call, so a bad one leaves the
        // layer as it was. GET and HEAD pass both branches and only report the layer.
        if (request_.method == "PUT") {
            json body;
            HttpResponse refusal;
            if (!ReadBody(request_, &body, &refusal)) return refusal;
            LocalSetRequest set;
            if (!ParseLocalSet(body, &set, &error)) return Error(400, error);
            ApplyLocalSet(model_, id, *layer, set, request_.peer);
        } else if (request_.method == "DELETE") {
            LocalReleaseRequest release;
            // A DELETE with a blank body uses the release request's default values, and its
            // content type is not looked at.
            if (!IsBlank(request_.body)) {
                json body;
                HttpResponse refusal;
                if (!ReadBody(request_, &body, &refusal)) return refusal;
                if (!ParseLocalRelease(body, false, &release, &error)) return Error(400, error);
            }
            ApplyLocalRelease(model_, id, *layer, release, request_.peer);
        }
        return Json(LayerJson(*layer, model_.Blackout()));
    }

    ConsoleModel& model_;
    const HttpRequest& request_;
    bool canControl_;
};

HttpResponse PageFile(AssetSource assets, std::string_view path, const AccessDecision& access)
{
    // With no asset source configured each page is a 404, and the API still works.
    const Asset* asset = assets ? assets(path) : nullptr;
    if (!asset) return Error(404, "no such page");
    HttpResponse response;
    response.contentType = std::string(asset->contentType);
    // Copied by size and not up to a NUL, so files with zero bytes arrive whole.
    response.body.assign(reinterpret_cast<const char*>(asset->bytes), asset->size);
    response.headers.emplace_back("Cache-Control", "no-store");
    response.headers.emplace_back("X-Content-Type-Options", "nosniff");
    // No other site may frame the console to steer clicks onto its buttons.
    response.headers.emplace_back("Content-Security-Policy", "frame-ancestors 'none'");
    response.headers.emplace_back("X-Frame-Options", "DENY");
    // The page's address may hold "?token=T"; without this header the browser could pass that
    // address on to other sites as the referrer.
    response.headers.emplace_back("Referrer-Policy", "no-referrer");
    if (!access.setCookie.empty()) response.headers.emplace_back("Set-Cookie", access.setCookie);
    return response;
}

}  // namespace

HttpResponse Api::Handle(const HttpRequest& request)
{
    std::vector<std::string> segments;
    std::string query;
    if (!SplitTarget(request.target, &segments, &query)) return Error(400, "bad request target");
    const Resolved resolved = Resolve(segments);
    const bool page = resolved.route == Route::Page;
    // Access comes before the path and method checks, so without a valid token an unknown path is
    // answered 401 and not 404. The query counts as a place for the token only when a page is
    // fetched.
    const AccessDecision access = Authorize(config_.access, request, page, query);
    if (access.role == Role::Refused) return Refusal(access);
    // Either figure over the limit refuses the request; a body of exactly kMaxBodyBytes passes.
    if (request.body.size() > kMaxBodyBytes || request.bodySize > kMaxBodyBytes)
        return Error(413, "the body is larger than 64 KiB");
    // Must come before the method check: an unknown path still has the default allow text, so a
    // POST to it would get a 405.
    if (resolved.route == Route::NotFound) return Error(404, "no such path");
    if (!Allowed(resolved, request.method)) {
        HttpResponse response = Error(405, request.method + " is not taken here");
        response.headers.emplace_back("Allow", resolved.allow);
        return response;
    }
    if (IsChanging(request.method)) {
        // A browser adds the cookie by itself, so a valid token does not show which page sent the
        // request; the Origin does.
        if (!OriginMatchesHost(request)) return Error(403, "the request's Origin is not this console");
        if (access.role != Role::Control) return Error(403, "this token may view only");
    }
    if (page) {
        // The lookup wants the path as it was sent, so it is cut from the target and not rebuilt
        // from the segments: "/app.js?token=T" asks for "/app.js".
        const std::string_view target = request.target;
        return PageFile(config_.assets, target.substr(0, target.find('?')), access);
    }
    return Routes(model_, request, access.role == Role::Control).Serve(resolved, config_.version);
}

UpgradeCheck Api::CheckUpgrade(const HttpRequest& request) const
{
    UpgradeCheck check;
    std::vector<std::string> segments;
    std::string query;
    if (!SplitTarget(request.target, &segments, &query) || Resolve(segments).route != Route::Live) {
        check.refusal = Error(404, "no WebSocket here");
        return check;
    }
    // With pageFetch false a token in the query is not read, so the client needs the Authorization
    // header or the cookie that the page's answer set.
    const AccessDecision access = Authorize(config_.access, request, false, query);
    if (access.role == Role::Refused) {
        check.refusal = Refusal(access);
        return check;
    }
    // Asked of view-only clients too, unlike a plain GET in Handle. The role does not refuse the
    // upgrade; it is passed on in canControl.
    if (!OriginMatchesHost(request)) {
        check.refusal = Error(403, "the request's Origin is not this console");
        return check;
    }
    check.accepted = true;
    check.canControl = access.role == Role::Control;
    return check;
}

}  // namespace console
}  // namespace bridge
