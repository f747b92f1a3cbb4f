// What the API's suites share: a page of two files, requests as the page
// sends them, and a fixture with an Api over a fake model.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include <nlohmann/json.hpp>

#include "console/api.h"
#include "fake_model.h"

namespace bridge {
namespace console {
namespace testing {

using nlohmann::json;

// The table below gives sizeof minus 1 as the size, which leaves out the terminating NUL: kScript
// takes 16 bytes in memory and is served as 15.
inline const unsigned char kIndex[] = "<!DOCTYPE html><title>console</title>";
inline const unsigned char kScript[] = "console.log(1);";

inline const Asset* TestAssets(std::string_view path)
{
    static const Asset assets[] = {
        {"/", "text/html; charset=utf-8", kIndex, sizeof kIndex - 1},
        {"/index.html", "text/html; charset=utf-8", kIndex, sizeof kIndex - 1},
        {"/app.js", "text/javascript; charset=utf-8", kScript, sizeof kScript - 1},
    };
    // The match is exact, so a target such as "/app.js?v=2" is found only if its query was cut off
    // before the lookup.
    for (const Asset& a : assets)
        if (a.path == path) return &a;
    return nullptr;
}

constexpr const char* kHost = "127.0.0.1:8080";
constexpr const char* kOrigin = "http://127.0.0.1:8080";

inline HttpRequest Request(const std::string& method, const std::string& target, const std::string& body = "")
{
    HttpRequest request;
    request.method = method;
    request.target = target;
    request.host = kHost;
    // A GET goes without an Origin. Other methods, HEAD included, carry one that names the same
    // host and port as kHost.
    request.origin = method == "GET" ? "" : kOrigin;
    request.body = body;
    // A request without a body has no content type either, which is how a DELETE that releases
    // every slot is sent.
    if (!body.empty()) request.contentType = "application/json";
    request.peer = "127.0.0.1";
    return request;
}

inline json Body(const HttpResponse& response)
{
    // With exceptions off, malformed JSON comes back as a discarded value, so the test fails
    // showing the body instead of ending in a throw.
    json value = json::parse(response.body, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << response.body;
    return value;
}

class ApiTest : public ::testing::Test {
protected:
    ApiTest() : api(model, Config()) {}

    static ApiConfig Config()
    {
        ApiConfig config;
        config.version = "1.0.0";
        config.assets = &TestAssets;
        return config;
    }

    HttpResponse Send(const HttpRequest& request) { return api.Handle(request); }
    HttpResponse Send(const std::string& method, const std::string& target, const std::string& body = "")
    {
        return api.Handle(Request(method, target, body));
    }

    // The model must stay declared before the api, because members are built in this order and the
    // Api is constructed from the model.
    FakeModel model;
    Api api;
};

}  // namespace testing
}  // namespace console
}  // namespace bridge
