/*
 * Checks the functions that take apart request targets, query strings and cookies, and those that
 * judge tokens, origins and host names. They are called directly, with no Api or model involved.
 * The tests run mostly from tables that put accepted forms beside near misses, so a changed rule
 * shows up as the row it breaks.
 */
#include <gtest/gtest.h>

#include "console/access.h"
#include "console/http_target.h"

namespace bridge {
namespace console {
namespace {

TEST(TargetTest, SplitsThePathIntoDecodedSegmentsAndTheQuery)
{
    // The path is split first and decoded after, so "a%2Fb" stays one segment holding a slash. One
    // trailing slash adds no segment, but an empty one in the middle is kept. The query is
    // returned raw, without its question mark.
    const struct {
        const char* target;
        bool ok;
        std::vector<std::string> segments;
        const char* query;
    } cases[] = {
        {"/", true, {}, ""},
        {"/?token=T", true, {}, "token=T"},
        {"/api/status", true, {"api", "status"}, ""},
        {"/api/status/", true, {"api", "status"}, ""},
        {"/api/interfaces/24%2068/local?x=1&y", true, {"api", "interfaces", "24 68", "local"}, "x=1&y"},
        {"/api//status", true, {"api", "", "status"}, ""},
        {"/api/a%2Fb", true, {"api", "a/b"}, ""},
        {"/api/%zz", false, {}, ""},
        {"/api/%2", false, {}, ""},
        {"api/status", false, {}, ""},
        {"http://host/api/status", false, {}, ""},
        {"", false, {}, ""},
    };
    for (const auto& c : cases) {
        // Starting from junk proves that a successful call replaces both outputs instead of
        // appending to them. After a failed call their content isn't checked.
        std::vector<std::string> segments{"junk"};
        std::string query = "junk";
        EXPECT_EQ(SplitTarget(c.target, &segments, &query), c.ok) << c.target;
        if (!c.ok) continue;
        EXPECT_EQ(segments, c.segments) << c.target;
        EXPECT_EQ(query, c.query) << c.target;
    }
}

TEST(TargetTest, FindsOneQueryParameterAndOneCookie)
{
    std::string value;
    // The first of two equal names wins, and its value is decoded: "%2D" becomes a hyphen.
    EXPECT_TRUE(QueryValue("a=1&token=abc%2Dd&token=second", "token", &value));
    EXPECT_EQ(value, "abc-d");
    // A name with nothing after the equals sign counts as found, with an empty value; only a
    // missing name or a broken escape gives false.
    EXPECT_TRUE(QueryValue("token=", "token", &value));
    EXPECT_EQ(value, "");
    EXPECT_TRUE(QueryValue("token=a+b", "token", &value));
    EXPECT_EQ(value, "a b");
    // Names must match whole, so neither a longer name with the same start nor one with the same
    // end is taken.
    EXPECT_FALSE(QueryValue("tokens=1&xtoken=2", "token", &value));
    EXPECT_FALSE(QueryValue("", "token", &value));
    EXPECT_FALSE(QueryValue("token=%G0", "token", &value));

    // Pairs may be separated with or without a space after the semicolon, and double quotes around
    // a value are removed.
    EXPECT_TRUE(CookieValue("a=1; vexa_token=T1;b=2", "vexa_token", &value));
    EXPECT_EQ(value, "T1");
    EXPECT_TRUE(CookieValue("vexa_token=\"T2\"", "vexa_token", &value));
    EXPECT_EQ(value, "T2");
    EXPECT_FALSE(CookieValue("xvexa_token=T; vexa_tokens=T", "vexa_token", &value));
    EXPECT_FALSE(CookieValue("", "vexa_token", &value));
}

TEST(TokenTest, ComparesWholeTokensOnly)
{
    const struct {
        const char* given;
        const char* secret;
        bool equal;
    } cases[] = {
        {"abcdef", "abcdef", true},   {"abcdeg", "abcdef", false}, {"abcde", "abcdef", false},
        {"abcdefg", "abcdef", false}, {"", "abcdef", false},       {"", "", true},
        {"Abcdef", "abcdef", false},
    };
    for (const auto& c : cases) EXPECT_EQ(TokenEquals(c.given, c.secret), c.equal) << c.given << " / " << c.secret;
    // The view holds six bytes with a NUL after "abc". A comparison that stopped at the NUL would
    // call the two equal.
    EXPECT_FALSE(TokenEquals(std::string_view("abc\0ef", 6), "abc"));
}

TEST(TokenTest, AUsableTokenTravelsInAUrlACookieAndAHeaderUnchanged)
{
    // These 26 characters need no escaping in a URL or a cookie. The refused ones are too short,
    // too long at 129, or contain a semicolon, a space or a percent sign, which would end or alter
    // the value on the way.
    EXPECT_TRUE(IsUsableToken("0123456789abcdefABCDEF-._~"));
    EXPECT_FALSE(IsUsableToken("short"));
    EXPECT_FALSE(IsUsableToken("0123456789abcdef;x"));
    EXPECT_FALSE(IsUsableToken("0123456789abcdef x"));
    EXPECT_FALSE(IsUsableToken("0123456789abcdef%20"));
    EXPECT_FALSE(IsUsableToken(std::string(129, 'a')));
    EXPECT_EQ(TokenCookie("T"), "vexa_token=T; HttpOnly; SameSite=Strict; Path=/");
}

TEST(OriginTest, AChangeMustComeFromAPageOfTheHostItWasSentTo)
{
    const struct {
        const char* origin;
        const char* host;
        bool same;
    } cases[] = {
        {"http://127.0.0.1:8080", "127.0.0.1:8080", true},
        {"http://LocalHost:8080", "localhost:8080", true},
        {"http://localhost", "localhost:80", true},
        {"http://localhost:80", "localhost", true},
        {"http://[::1]:8080", "[::1]:8080", true},
        {"http://10.0.0.2:8080", "10.0.0.2:8080", true},
        {"http://127.0.0.1:8081", "127.0.0.1:8080", false},
        {"http://evil.example:8080", "127.0.0.1:8080", false},
        {"https://127.0.0.1:8080", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080/", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080.evil.example", "127.0.0.1:8080", false},
        {"http://127.0.0.1", "127.0.0.1:8080", false},
        {"null", "127.0.0.1:8080", false},
        {"", "127.0.0.1:8080", false},
        {"http://127.0.0.1:8080", "", false},
        {"http://", "", false},
        {"http://:8080", ":8080", false},
    };
    for (const auto& c : cases) {
        HttpRequest request;
        request.origin = c.origin;
        request.host = c.host;
        EXPECT_EQ(OriginMatchesHost(request), c.same) << c.origin << " / " << c.host;
    }
}

TEST(OriginTest, KnowsLoopbackHostNames)
{
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"localhost", true},
        {"localhost:8080", true},
        {"LOCALHOST:1", true},
        {"127.0.0.1:8080", true},
        {"127.1.2.3", true},
        {"[::1]:8080", true},
        {"[::1]", true},
        {"10.0.0.1:8080", false},
        {"127.0.0.1.evil.example", false},
        {"127.0.0.256", false},
        {"127.0.0", false},
        {"localhost.evil.example", false},
        {"evil.example", false},
        {"", false},
        {"[::2]:80", false},
        {"127.0.0.1:80x", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << c.host;
}

}  // namespace
}  // namespace console
}  // namespace bridge
