/*
 * Checks how JSON bodies become requests to set slots, to release them, or to switch the blackout.
 * Each parser gets a JSON value already parsed, fills the request and returns true, or returns
 * false and puts the reason in the error string. The tables pair a body with a part of the
 * expected error, so the rest of the wording may change without touching them.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "console/local_request.h"

namespace bridge {
namespace console {
namespace {

using nlohmann::json;

json Parse(const char* text)
{
    json value = json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << text;
    return value;
}

struct SetCase {
    const char* body;
    const char* error;  // nullptr: taken
};

// Values must be integers as written: 1.0 and 1e2 are refused although they are whole numbers,
// since the JSON parser reads them as floating point. 18446744073709551617 is 2 to the 64th plus
// 1, which would pass as 1 if it were cut to 64 bits. Ranges may not overlap even in one slot:
// 1-10 and 10-12 share slot 10, and the error names it.
TEST(LocalSetBodyTest, TakesModesSlotsAndValuesWithinTheirRules)
{
    const SetCase cases[] = {
        {R"({"mode":"park","slots":{"1":255,"10-20":128}})", nullptr},
        {R"({"mode":"htp","slots":{"512":0}})", nullptr},
        {R"({"mode":"park","slots":{}})", nullptr},
        {R"({"mode":"park","slots":{"1":1},"note":"other fields are not read"})", nullptr},
        {R"({"slots":{"1":1}})", "missing field \"mode\""},
        {R"({"mode":"park"})", "missing field \"slots\""},
        {R"({"mode":"ltp","slots":{"1":1}})", "mode must be"},
        {R"({"mode":"PARK","slots":{"1":1}})", "mode must be"},
        {R"({"mode":1,"slots":{"1":1}})", "mode must be"},
        {R"({"mode":"park","slots":[1,2]})", "\"slots\" must be an object"},
        {R"({"mode":"park","slots":{"0":1}})", "slot \"0\" is not"},
        {R"({"mode":"park","slots":{"513":1}})", "slot \"513\""},
        {R"({"mode":"park","slots":{"5-3":1}})", "slot \"5-3\""},
        {R"({"mode":"park","slots":{"1-":1}})", "slot \"1-\""},
        {R"({"mode":"park","slots":{"":1}})", "slot \"\""},
        {R"({"mode":"park","slots":{"\u0661":1}})", "is not a slot"},
        {R"({"mode":"park","slots":{"1":1.5}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":1.0}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":1e2}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":"12"}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":true}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":null}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":-1}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":256}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1":18446744073709551617}})", "must be an integer 0-255"},
        {R"({"mode":"park","slots":{"1-10":1,"5":2}})", "slot 5 is named twice"},
        {R"({"mode":"park","slots":{"1-10":1,"10-12":2}})", "slot 10 is named twice"},
        {R"([{"mode":"park"}])", "must be a JSON object"},
        {R"("park")", "must be a JSON object"},
    };
    for (const SetCase& c : cases) {
        LocalSetRequest request;
        std::string error;
        const bool ok = ParseLocalSet(Parse(c.body), &request, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.body << ": " << error;
        // For a body that is taken there is no text to look for; the error is printed above only
        // when the outcome is wrong.
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
        }
    }
}

TEST(LocalSetBodyTest, GivesEachRangeWithItsValueAndTheMode)
{
    LocalSetRequest request;
    std::string error;
    ASSERT_TRUE(ParseLocalSet(Parse(R"({"mode":"htp","slots":{"10-20":128,"1":255}})"), &request, &error));
    EXPECT_EQ(request.mode, SlotMode::Htp);
    ASSERT_EQ(request.slots.size(), 2u);
    // JSON objects come in key order.
    EXPECT_EQ(request.slots[0].range.first, 1);
    // A key without a dash gives a range with both ends equal. The order is that of text, not of
    // numbers, so a key 10-20 would also come before a key 2.
    EXPECT_EQ(request.slots[0].range.last, 1);
    EXPECT_EQ(request.slots[0].value, 255);
    EXPECT_EQ(request.slots[1].range.first, 10);
    EXPECT_EQ(request.slots[1].range.last, 20);
    EXPECT_EQ(request.slots[1].value, 128);
}

TEST(LocalSetBodyTest, AKeyTooLongIsShownShortInTheError)
{
    LocalSetRequest request;
    std::string error;
    // A thousand nines is no slot, and an error that quoted the key in full would be over a
    // thousand characters long; the whole message must stay under 120.
    const std::string body = R"({"mode":"park","slots":{")" + std::string(1000, '9') + R"(":1}})";
    EXPECT_FALSE(ParseLocalSet(Parse(body.c_str()), &request, &error));
    EXPECT_LT(error.size(), 120u) << error;
}

struct ReleaseCase {
    const char* body;
    // Says what a missing slots field means: with true it stands for every slot, with false it is
    // an error. A field that is there is checked the same way in both cases.
    bool slotsOptional;
    const char* error;
    bool all;
    size_t ranges;
};

TEST(LocalReleaseBodyTest, TakesSlotListsAndEverySlotWhereAllowed)
{
    // An empty list is taken but names no slot, so it must not turn into a release of everything:
    // all stays false. The row with type and interface has the form of the live feed's release
    // message, whose other fields do not get in the way.
    const ReleaseCase cases[] = {
        {R"({"slots":["1","10-20"]})", false, nullptr, false, 2},
        {R"({"slots":[]})", false, nullptr, false, 0},
        {R"({})", true, nullptr, true, 0},
        {R"({"type":"release","interface":"2468"})", true, nullptr, true, 0},
        {R"({})", false, "missing field \"slots\"", false, 0},
        {R"({"slots":"1"})", false, "must be an array", false, 0},
        {R"({"slots":[1]})", false, "must be an array", false, 0},
        {R"({"slots":["1","0"]})", false, "slot \"0\"", false, 0},
        {R"({"slots":["5-3"]})", true, "slot \"5-3\"", false, 0},
        {R"(["1"])", false, "must be a JSON object", false, 0},
    };
    for (const ReleaseCase& c : cases) {
        LocalReleaseRequest request;
        std::string error;
        const bool ok = ParseLocalRelease(Parse(c.body), c.slotsOptional, &request, &error);
        EXPECT_EQ(ok, c.error == nullptr) << c.body << ": " << error;
        if (c.error) {
            EXPECT_NE(error.find(c.error), std::string::npos) << c.body << ": " << error;
            // After a refusal the request's contents are not compared, so the all and ranges
            // columns of those rows mean nothing.
            continue;
        }
        EXPECT_EQ(request.all, c.all) << c.body;
        EXPECT_EQ(request.slots.size(), c.ranges) << c.body;
    }
}

TEST(BlackoutBodyTest, TakesTrueAndFalseOnly)
{
    const struct {
        const char* body;
        bool ok;
        bool on;
    } cases[] = {
        {R"({"on":true})", true, true},     {R"({"on":false})", true, false}, {R"({"on":1})", false, false},
        {R"({"on":"true"})", false, false}, {R"({"on":null})", false, false}, {R"({})", false, false},
        {R"([true])", false, false},
    };
    for (const auto& c : cases) {
        // Starts from the opposite of the expected value, so a parser that returned true without
        // writing the result would fail.
        bool on = !c.on;
        std::string error;
        EXPECT_EQ(ParseBlackout(Parse(c.body), &on, &error), c.ok) << c.body;
        if (c.ok) {
            EXPECT_EQ(on, c.on) << c.body;
        } else {
            EXPECT_FALSE(error.empty()) << c.body;
        }
    }
}

}  // namespace
}  // namespace console
}  // namespace bridge
