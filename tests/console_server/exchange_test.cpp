// Requests and answers between Beast's messages and the console core's:
// which targets are the API's and the live feed's, the headers every answer
// carries, what a handler's answer cannot do to the response, and the
// transport's own error bodies.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "program/console_server/console_exchange.h"

namespace bridge {
namespace program {
namespace {

namespace http = boost::beast::http;

// Converts hand-built Beast messages and console answers in memory, with no socket or loop, and
// checks the resulting fields. Request() builds the small message the later cases extend,
// ToHttpRequest flattens it for the core, and ToBeastResponse turns the core's answer back. That
// last step takes the request too, because its target, method, version and Connection header shape
// the response. RefusalResponse and ErrorBody are tried apart, since they need no handler's
// answer. The cases share no state and can run in any order.
TEST(ConsoleExchangeTest, TargetsOfTheApiAndOfTheLiveFeed)
{
    struct Case {
        const char* target;
        bool api;
        bool live;
    };
    // The rows sit in pairs around the edges of a match. "/api" counts when the path ends there or
    // goes on with "/", so "/api?x=1" is in and "/apix" is out. The live feed needs the exact path
    // before "?" or "#", so "/api/live/" and "/api/lively" are plain API targets. In
    // "/?token=/api/" the prefix stands in the query and does not count.
    const std::vector<Case> cases = {
        {"/api/status", true, false},
        {"/api", true, false},
        {"/api?x=1", true, false},
        {"/api/live", true, true},
        {"/api/live?token=t", true, true},
        {"/api/live#x", true, true},
        {"/api/lively", true, false},
        {"/api/live/", true, false},
        {"/", false, false},
        {"/?token=/api/", false, false},
        {"/apix", false, false},
        {"/app.js", false, false},
        {"//api/status", false, false},
        {"", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsApiTarget(c.target), c.api) << c.target;
        EXPECT_EQ(IsLiveTarget(c.target), c.live) << c.target;
    }
}

// Beast writes a version as major times ten plus minor, so the default 11 is HTTP/1.1 and the
// keep-alive case passes 10 for HTTP/1.0.
BeastRequest Request(http::verb method, const char* target, unsigned version = 11)
{
    BeastRequest r{method, target, version};
    r.set(http::field::host, "10.0.0.1:8080");
    return r;
}

TEST(ConsoleExchangeTest, TheRequestCarriesWhatTheCoreLooksAt)
{
    BeastRequest r = Request(http::verb::put, "/api/interfaces/1/local?x");
    r.set(http::field::origin, "http://10.0.0.1:8080");
    r.set(http::field::authorization, "Bearer abc");
    r.set(http::field::cookie, "vexa_token=abc");
    r.set(http::field::content_type, "application/json");
    r.body() = "{}";
    const console::HttpRequest in = ToHttpRequest(r, "10.0.0.9");
    EXPECT_EQ(in.method, "PUT");
    // The target is handed on whole, with its query, even a bare "?x".
    EXPECT_EQ(in.target, "/api/interfaces/1/local?x");
    EXPECT_EQ(in.host, "10.0.0.1:8080");
    EXPECT_EQ(in.origin, "http://10.0.0.1:8080");
    EXPECT_EQ(in.authorization, "Bearer abc");
    EXPECT_EQ(in.cookie, "vexa_token=abc");
    EXPECT_EQ(in.contentType, "application/json");
    EXPECT_EQ(in.body, "{}");
    // The peer comes from the second argument, not from a header, so it is not something the
    // request itself can state.
    EXPECT_EQ(in.peer, "10.0.0.9");
    // A missing header reads as an empty string, so the core sees no difference between no Origin
    // and an empty one.
    EXPECT_EQ(ToHttpRequest(Request(http::verb::get, "/"), "").origin, "");
}

TEST(ConsoleExchangeTest, EveryAnswerCarriesTheHeadersOfItsKindOverTheHandlers)
{
    console::HttpResponse answer;
    answer.contentType = "text/plain";
    answer.body = "body";
    // Two of these clash with headers the transport sets itself and one, Allow, does not, so the
    // case shows both what is replaced and what passes through.
    answer.headers = {
        {"Cache-Control", "max-age=600"}, {"Content-Security-Policy", "default-src *"}, {"Allow", "GET, PUT"}};
    const BeastResponse api = ToBeastResponse(answer, Request(http::verb::get, "/api/status"));
    EXPECT_EQ(api[http::field::cache_control], "no-store");
    EXPECT_EQ(api["Content-Security-Policy"], "default-src *") << "the handler's own, for /api/";
    EXPECT_EQ(api["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(api["Referrer-Policy"], "no-referrer");
    EXPECT_EQ(api[http::field::allow], "GET, PUT");
    EXPECT_EQ(api[http::field::content_type], "text/plain");

    const BeastResponse page = ToBeastResponse(answer, Request(http::verb::get, "/index.html"));
    EXPECT_EQ(page["Content-Security-Policy"], kConsolePagePolicy);
    // Beast's fields can hold one name several times, and a lookup gives the first. The count
    // proves the page policy replaced the handler's "default-src *" instead of being added next to
    // it.
    EXPECT_EQ(page.count("Content-Security-Policy"), 1u);
    EXPECT_EQ(page["X-Content-Type-Options"], "nosniff");
    EXPECT_EQ(page["Referrer-Policy"], "no-referrer");
}

TEST(ConsoleExchangeTest, WhatAHandlerCannotDoToTheResponse)
{
    console::HttpResponse answer;
    // A status line has room for three digits and Beast throws on a number above 999, so 1234 has
    // to be caught before it is set; it becomes 500.
    answer.status = 1234;
    answer.contentType = "text/plain\r\nX-Injected: 1";
    // Unfit headers are dropped one by one and the answer still goes out: "X-Fine" stands last to
    // show that the ones before it do not end the copying. The explicit length 3 keeps the NUL
    // inside "a\0b", which a plain literal would cut to "a". The 70,000-byte value is longer than
    // the 65,535 a 16-bit length can state.
    answer.headers = {{"X-Split", "a\r\nSet-Cookie: evil=1"},
                      {"X-Nul", std::string("a\0b", 3)},
                      {"", "empty name"},
                      {"Bad\nName", "v"},
                      {"X-Huge", std::string(70000, 'h')},
                      {"X-Fine", "fine"}};
    answer.body = "body";
    const BeastResponse out = ToBeastResponse(answer, Request(http::verb::get, "/api/x"));
    EXPECT_EQ(out.result_int(), 500u);
    // A content type with a line break is left out altogether, not shortened to its "text/plain"
    // part.
    EXPECT_EQ(out.count(http::field::content_type), 0u);
    EXPECT_EQ(out.count("X-Split"), 0u);
    EXPECT_EQ(out.count("X-Nul"), 0u);
    EXPECT_EQ(out.count("X-Huge"), 0u);
    EXPECT_EQ(out.count(http::field::set_cookie), 0u);
    EXPECT_EQ(out["X-Fine"], "fine");
}

TEST(ConsoleExchangeTest, KeepAliveAsAskedAndNoBodyForHead)
{
    console::HttpResponse answer;
    answer.body = "twelve bytes";
    // HTTP/1.1 stays open unless told otherwise and HTTP/1.0 closes unless told otherwise, so the
    // same answer gives different results by the request alone.
    EXPECT_TRUE(ToBeastResponse(answer, Request(http::verb::get, "/")).keep_alive());
    EXPECT_FALSE(ToBeastResponse(answer, Request(http::verb::get, "/", 10)).keep_alive());
    BeastRequest closing = Request(http::verb::get, "/");
    closing.set(http::field::connection, "close");
    EXPECT_FALSE(ToBeastResponse(answer, closing).keep_alive());

    const BeastResponse head = ToBeastResponse(answer, Request(http::verb::head, "/"));
    EXPECT_EQ(head.body(), "");
    // A HEAD answer states the length GET would have had, here the 12 bytes of "twelve bytes", so
    // the length must be taken before the body is emptied.
    EXPECT_EQ(head[http::field::content_length], "12");
}

TEST(ConsoleExchangeTest, ARefusalClosesAndSaysWhyInJson)
{
    const BeastResponse out = RefusalResponse(http::status::payload_too_large, "request body too large", "/api/x");
    EXPECT_EQ(out.result_int(), 413u);
    // A refusal can come with part of the request still unread. On a connection kept open, those
    // bytes would be taken for the start of the next request.
    EXPECT_FALSE(out.keep_alive());
    EXPECT_EQ(out[http::field::content_type], "application/json");
    EXPECT_EQ(out[http::field::cache_control], "no-store");
    EXPECT_EQ(out.body(), "{\"error\":\"request body too large\"}");
}

// Whatever a reason holds, the body is one JSON object whose "error" reads
// back as the reason (bytes that are not UTF-8 as U+FFFD).
TEST(ConsoleExchangeTest, AnErrorBodyIsJsonWhateverItsReasonHolds)
{
    // The reasons are std::string because one row holds a NUL, and each row has a printable name
    // because its reason may not print well in a failure message.
    struct Case {
        const char* name;
        std::string reason;
        std::string readBack;
    };
    // Pasted in without escaping, the "closing the object" reason would end the first object and
    // begin a second, which is no longer one JSON value. In the "not UTF-8" row each of the two
    // bad bytes becomes its own U+FFFD, three bytes long, so two bytes read back as six.
    const std::vector<Case> cases = {
        {"plain", "request body too large", "request body too large"},
        {"quotes", "a \"quoted\" name", "a \"quoted\" name"},
        {"backslash and slash", "C:\\dir\\ /x", "C:\\dir\\ /x"},
        {"closing the object", "x\"}, {\"error\":\"y", "x\"}, {\"error\":\"y"},
        {"control characters", std::string("a\n\r\t\x01\0b", 7), std::string("a\n\r\t\x01\0b", 7)},
        {"UTF-8", "caf\xc3\xa9", "caf\xc3\xa9"},
        {"not UTF-8", "bad \xff\xfe byte", "bad \xef\xbf\xbd\xef\xbf\xbd byte"},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        const std::string body = ErrorBody(c.reason);
        // With the last argument false, parse returns a discarded value on bad JSON instead of
        // throwing. That value is not an object, so the next assertion fails with the row's name
        // and body.
        const nlohmann::json parsed = nlohmann::json::parse(body, nullptr, false);
        ASSERT_TRUE(parsed.is_object()) << c.name << ": " << body;
        EXPECT_EQ(parsed.size(), 1u) << c.name << ": " << body;
        // This has to stop the case before the get below, which throws when the value is not a
        // string.
        ASSERT_TRUE(parsed.contains("error") && parsed["error"].is_string()) << c.name << ": " << body;
        EXPECT_EQ(parsed["error"].get<std::string>(), c.readBack) << c.name;
    }
}

}  // namespace
}  // namespace program
}  // namespace bridge
