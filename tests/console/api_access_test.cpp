// Who may do what: tokens, the cookie, Origin and Host, for requests and
// for the WebSocket upgrade.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "api_fixture.h"

namespace bridge {
namespace console {
namespace {

using nlohmann::json;
using testing::ApiTest;
using testing::Body;
using testing::FakeModel;
using testing::kHost;
using testing::kOrigin;
using testing::Request;

// The two tokens differ, so a row's result shows which of them was taken. The WebSocket table
// below spells the control token out again inside a target string. Change it here alone and that
// row would still get its 401, but for a wrong token, and would no longer show that a good query
// token is turned down.
constexpr const char* kControl = "control-token-0123456789";
constexpr const char* kView = "view-token-0123456789abc";

// One request and the answer it must get. The text members are borrowed pointers, so a string
// built at run time has to outlive the table. That is why the bearer, cookie and target strings
// are named locals of the test and not temporaries in a row. An empty origin, authorization or
// cookie stands for a request that brings none.
struct AccessCase {
    const char* name;
    bool loopbackOnly;
    bool tokens;  // control and view tokens configured
    const char* method;
    const char* target;
    const char* host;
    const char* origin;
    const char* authorization;
    const char* cookie;
    // Any value but 200 also makes the loop check that the model was left untouched.
    int status;
    bool setsCookie;
};

// Sends each row through an Api of its own and checks the status, the cookie, the 401 challenge
// and, for refusals, that nothing changed. Neighbouring rows mostly differ in one respect, so a
// failure points at the rule involved: a control token with its own Origin gets 200, with a
// foreign one 403.
TEST_F(ApiTest, AccessMatrix)
{
    const std::string bearerControl = std::string("Bearer ") + kControl;
    const std::string bearerView = std::string("Bearer ") + kView;
    const std::string cookieControl = std::string("vexa_token=") + kControl;
    // The token comes second here, so it has to be found behind an unrelated cookie and not just
    // at the start of the header.
    const std::string cookieView = std::string("a=b; vexa_token=") + kView;
    const std::string pageWithControl = std::string("/?token=") + kControl;
    const std::string pageWithView = std::string("/?token=") + kView;
    // The same good token on an API path: the page's row expects 200 and a cookie, this one 401.
    const std::string apiWithControl = std::string("/api/session?token=") + kControl;
    const char* put = "PUT";
    const char* local = "/api/interfaces/2468/local";
    // The expected statuses follow one split. 401 means that no valid token came with the request,
    // 403 that the Host, the Origin or the view token's rights forbid it. A view token on a PUT
    // therefore gets 403, while the same PUT with the control token gets 200.
    const AccessCase cases[] = {
        {"loopback, no token: reads", true, false, "GET", "/api/status", kHost, "", "", "", 200, false},
        {"loopback, no token: changes", true, false, put, local, kHost, kOrigin, "", "", 200, false},
        {"loopback, no token: by name", true, false, put, local, "localhost:8080", "http://localhost:8080", "", "", 200,
         false},
        {"loopback, no token: a rebound name is refused", true, false, "GET", "/api/status", "evil.example:8080", "",
         "", "", 403, false},
        {"loopback, no token: a rebound name may not change", true, false, put, local, "evil.example:8080",
         "http://evil.example:8080", "", "", 403, false},
        {"loopback, no token: foreign Origin", true, false, put, local, kHost, "http://evil.example", "", "", 403,
         false},
        {"loopback, no token: no Origin", true, false, put, local, kHost, "", "", "", 403, false},
        {"loopback, no token: Origin of another port", true, false, "POST", "/api/blackout", kHost,
         "http://127.0.0.1:9090", "", "", 403, false},
        {"tokens: none given", false, true, "GET", "/api/status", "10.0.0.2:8080", "", "", "", 401, false},
        {"tokens: none given for the page", false, true, "GET", "/", "10.0.0.2:8080", "", "", "", 401, false},
        {"tokens: wrong one", false, true, "GET", "/api/status", "10.0.0.2:8080", "", "Bearer wrong-token-0123456", "",
         401, false},
        {"tokens: not a bearer", false, true, "GET", "/api/status", "10.0.0.2:8080", "", "Basic Y29udHJvbDp4", "", 401,
         false},
        {"tokens: a wrong header is not saved by a good cookie", false, true, "GET", "/api/status", "10.0.0.2:8080", "",
         "Bearer wrong", cookieControl.c_str(), 401, false},
        {"tokens: control token reads", false, true, "GET", "/api/status", "10.0.0.2:8080", "", bearerControl.c_str(),
         "", 200, false},
        {"tokens: control token changes", false, true, put, local, "10.0.0.2:8080", "http://10.0.0.2:8080",
         bearerControl.c_str(), "", 200, false},
        {"tokens: control cookie changes", false, true, put, local, "10.0.0.2:8080", "http://10.0.0.2:8080", "",
         cookieControl.c_str(), 200, false},
        {"tokens: control token, foreign Origin", false, true, put, local, "10.0.0.2:8080", "http://evil.example",
         bearerControl.c_str(), "", 403, false},
        {"tokens: control token, no Origin", false, true, "DELETE", local, "10.0.0.2:8080", "", bearerControl.c_str(),
         "", 403, false},
        {"tokens: view token reads", false, true, "GET", "/api/interfaces", "10.0.0.2:8080", "", bearerView.c_str(), "",
         200, false},
        {"tokens: view cookie reads", false, true, "GET", "/api/interfaces", "10.0.0.2:8080", "", "",
         cookieView.c_str(), 200, false},
        {"tokens: view token may not set", false, true, put, local, "10.0.0.2:8080", "http://10.0.0.2:8080",
         bearerView.c_str(), "", 403, false},
        {"tokens: view token may not release", false, true, "DELETE", local, "10.0.0.2:8080", "http://10.0.0.2:8080",
         bearerView.c_str(), "", 403, false},
        {"tokens: view token may not black out", false, true, "POST", "/api/blackout", "10.0.0.2:8080",
         "http://10.0.0.2:8080", "", cookieView.c_str(), 403, false},
        {"tokens: page with the control token in its query", false, true, "GET", pageWithControl.c_str(),
         "10.0.0.2:8080", "", "", "", 200, true},
        {"tokens: page with the view token in its query", false, true, "GET", pageWithView.c_str(), "10.0.0.2:8080", "",
         "", "", 200, true},
        {"tokens: page with a wrong token in its query", false, true, "GET", "/?token=wrong", "10.0.0.2:8080", "", "",
         "", 401, false},
        {"tokens: a query token opens only the page", false, true, "GET", apiWithControl.c_str(), "10.0.0.2:8080", "",
         "", "", 401, false},
        {"tokens: the query's token wins over an old cookie", false, true, "GET", pageWithView.c_str(), "10.0.0.2:8080",
         "", "", "vexa_token=stale", 200, true},
        {"tokens: the page by cookie sets none", false, true, "GET", "/", "10.0.0.2:8080", "", "",
         cookieControl.c_str(), 200, false},
        {"loopback with tokens configured needs them", true, true, "GET", "/api/status", kHost, "", "", "", 401, false},
        {"loopback with tokens configured takes them", true, true, "GET", "/api/status", kHost, "", bearerView.c_str(),
         "", 200, false},
        {"any address and no token configured: nothing opens", false, false, "GET", "/api/status", "10.0.0.2:8080", "",
         "", "", 401, false},
    };
    for (const AccessCase& c : cases) {
        ApiConfig config = Config();
        config.access.loopbackOnly = c.loopbackOnly;
        // Without this step the token settings stay as Config() gives them, which is what the "no
        // token" rows run on.
        if (c.tokens) {
            config.access.controlToken = kControl;
            config.access.viewToken = kView;
        }
        // A new model for each row, since the accepted changes leave their marks in it and the
        // untouched checks below would then fail for later rows. It is declared before the Api
        // that works on it, so it is destroyed after it.
        FakeModel fresh;
        Api access(fresh, config);
        // The body goes with the method: slot values for PUT, a switch for POST, nothing for GET
        // and DELETE. Wrapping one side in std::string makes the comparison go by text and not by
        // pointer.
        HttpRequest request = Request(c.method, c.target,
                                      c.method == std::string(put)      ? R"({"mode":"park","slots":{"1":1}})"
                                      : c.method == std::string("POST") ? R"({"on":true})"
                                                                        : "");
        // The row's values replace whatever Request() filled in, empty ones included.
        request.host = c.host;
        request.origin = c.origin;
        request.authorization = c.authorization;
        request.cookie = c.cookie;
        const HttpResponse r = access.Handle(request);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        const std::string cookie = r.Header("Set-Cookie");
        // Fails both ways: when an expected cookie is missing and when one is set that the row
        // does not expect, as for a page opened by cookie.
        EXPECT_EQ(!cookie.empty(), c.setsCookie) << c.name << ": " << cookie;
        if (c.status == 401) {
            EXPECT_EQ(r.Header("WWW-Authenticate"), "Bearer") << c.name;
        }
        // A refusal has to come before any effect: no slot held, no blackout and no entry in the
        // model's log.
        if (c.status != 200) {
            EXPECT_EQ(fresh.entries_[0].layer.Held(), 0) << c.name;
            EXPECT_FALSE(fresh.blackout) << c.name;
            EXPECT_TRUE(fresh.log.empty()) << c.name;
        }
    }
}

TEST_F(ApiTest, TheQueryTokenIsKeptInAStrictHttpOnlyCookie)
{
    ApiConfig config = Config();
    config.access.loopbackOnly = false;
    config.access.controlToken = kControl;
    Api access(model, config);
    HttpRequest request = Request("GET", std::string("/?token=") + kControl);
    request.host = "10.0.0.2:8080";
    const HttpResponse r = access.Handle(request);
    ASSERT_EQ(r.status, 200);
    // The whole header is compared, so the order of the attributes counts too. HttpOnly hides the
    // token from page scripts, SameSite=Strict keeps browsers from sending it with requests coming
    // from other sites, and Path=/ makes it reach the API paths as well as the page.
    EXPECT_EQ(r.Header("Set-Cookie"), std::string("vexa_token=") + kControl + "; HttpOnly; SameSite=Strict; Path=/");
}

TEST_F(ApiTest, SessionTellsAViewOnlyPageItMayNotControl)
{
    ApiConfig config = Config();
    config.access.loopbackOnly = false;
    config.access.controlToken = kControl;
    config.access.viewToken = kView;
    Api access(model, config);
    HttpRequest request = Request("GET", "/api/session");
    request.authorization = std::string("Bearer ") + kView;
    // Compares the complete object, so an added member or another version text fails here, while
    // the control token's check below looks at the one flag only.
    EXPECT_EQ(Body(access.Handle(request)), json::parse(R"({"can_control":false,"version":"1.0.0"})"));
    request.authorization = std::string("Bearer ") + kControl;
    EXPECT_EQ(Body(access.Handle(request))["can_control"], true);
}

// CheckUpgrade gives a verdict with the rights that go with it, or a refusal to answer with.
TEST_F(ApiTest, TheWebSocketUpgradeNeedsAValidTokenAndItsOwnOrigin)
{
    ApiConfig config = Config();
    config.access.loopbackOnly = false;
    config.access.controlToken = kControl;
    config.access.viewToken = kView;
    Api access(model, config);
    const struct {
        const char* name;
        const char* target;
        const char* origin;
        // Owned by the row, unlike the pointers of AccessCase, because the rows join it together
        // from temporaries.
        std::string cookie;
        bool accepted;
        bool canControl;
        // Read for refused rows only; the 0 of the accepted ones is a filler.
        int status;
    } cases[] = {
        {"control cookie", "/api/live", "http://10.0.0.2:8080", std::string("vexa_token=") + kControl, true, true, 0},
        {"view cookie", "/api/live", "http://10.0.0.2:8080", std::string("vexa_token=") + kView, true, false, 0},
        {"no token", "/api/live", "http://10.0.0.2:8080", "", false, false, 401},
        {"foreign Origin", "/api/live", "http://evil.example:8080", std::string("vexa_token=") + kControl, false, false,
         403},
        {"no Origin", "/api/live", "", std::string("vexa_token=") + kControl, false, false, 403},
        {"query token is not taken", "/api/live?token=control-token-0123456789", "http://10.0.0.2:8080", "", false,
         false, 401},
        {"another path", "/api/status", "http://10.0.0.2:8080", std::string("vexa_token=") + kControl, false, false,
         404},
    };
    for (const auto& c : cases) {
        HttpRequest request = Request("GET", c.target);
        request.host = "10.0.0.2:8080";
        request.origin = c.origin;
        request.cookie = c.cookie;
        const UpgradeCheck check = access.CheckUpgrade(request);
        EXPECT_EQ(check.accepted, c.accepted) << c.name;
        // Checked for refused rows too, which must not report control even when their cookie holds
        // the control token.
        EXPECT_EQ(check.canControl, c.canControl) << c.name;
        if (!c.accepted) {
            EXPECT_EQ(check.refusal.status, c.status) << c.name;
        }
    }

    // With the fixture's own settings no token is needed: the matching Origin alone is accepted
    // and may control. Changing just the Origin then turns the same request into a 403.
    Api loopback(model, Config());
    HttpRequest request = Request("GET", "/api/live");
    request.origin = kOrigin;
    EXPECT_TRUE(loopback.CheckUpgrade(request).accepted);
    EXPECT_TRUE(loopback.CheckUpgrade(request).canControl);
    request.origin = "http://evil.example";
    EXPECT_EQ(loopback.CheckUpgrade(request).refusal.status, 403);
}

}  // namespace
}  // namespace console
}  // namespace bridge
