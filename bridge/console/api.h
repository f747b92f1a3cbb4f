// The console's HTTP API and page as one pure function: a request in, its
// answer out, over a ConsoleModel. The transport calls Handle for every
// request that is not a WebSocket upgrade, and CheckUpgrade before taking
// one on /api/live (then LiveFeed, live_feed.h, serves the connection).
#pragma once
#include <string>
#include <string_view>

#include "console/access.h"
#include "console/assets.h"
#include "console/console_model.h"
#include "console/http_types.h"

namespace bridge {
namespace console {

// Where the page's files come from: the program passes &FindAsset (the
// files built in, bridge/console/web/); tests pass their own table; nullptr
// serves no page.
using AssetSource = const Asset* (*)(std::string_view path);

struct ApiConfig {
    AccessConfig access;
    std::string version;  // the program's version, for /api/session
    AssetSource assets = nullptr;
};

struct UpgradeCheck {
    bool accepted = false;
    bool canControl = false;  // for LiveFeed: the client may set, release, black out
    HttpResponse refusal;     // when not accepted: send it and close
};

class Api {
public:
    Api(ConsoleModel& model, ApiConfig config) : model_(model), config_(std::move(config)) {}

    // Answers every route of the API and the page's files (HEAD as GET: the
    // transport sends no body). Refusals: 400 (a
    // bad target or body), 401 (no valid token), 403 (a foreign Origin on a
    // changing request, a view-only token on one, a non-loopback Host with no
    // token configured), 404, 405 (with Allow), 413 (body over
    // kMaxBodyBytes), 415 (a body that is not application/json), 426
    // (/api/live without an upgrade). A refused request changes nothing.
    HttpResponse Handle(const HttpRequest& request);
    // A WebSocket upgrade request: accepted on /api/live with a valid token
    // (or none needed) and an Origin matching its Host.
    UpgradeCheck CheckUpgrade(const HttpRequest& request) const;

private:
    ConsoleModel& model_;
    ApiConfig config_;
};

}  // namespace console
}  // namespace bridge
