// A moment as UTC text and back.
#include <gtest/gtest.h>

#include <string>

#include "common/utc_time.h"

using namespace bridge;

namespace {

TEST(UtcTime, MomentsAndTheirText)
{
    struct Case {
        int64_t seconds;
        const char* text;
    };
    // Worked out apart from this code (a calendar's own conversion).
    const Case cases[] = {
        {0, "1970-01-01T00:00:00Z"},
        {951782400, "2000-02-29T00:00:00Z"},  // a leap day of a year divisible by 400
        {1700000000, "2023-11-14T22:13:20Z"},
        {1799046600, "2027-01-04T07:10:00Z"},
        {2000000000, "2033-05-18T03:33:20Z"},
        {4107542399, "2100-02-28T23:59:59Z"},  // 2100 is not a leap year
        {4107542400, "2100-03-01T00:00:00Z"},
        {253402300799, "9999-12-31T23:59:59Z"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // One byte more than the text, for the ending zero that the string comparison needs.
        char text[kUtcTextBytes + 1];
        ASSERT_TRUE(FormatUtc(c.seconds, text));
        EXPECT_STREQ(c.text, text);
        // No accepted text gives -1, so a parser that stored nothing would fail even the case of
        // 0.
        int64_t seconds = -1;
        ASSERT_TRUE(ParseUtc(c.text, &seconds));
        EXPECT_EQ(c.seconds, seconds);
    }
}

TEST(UtcTime, TextThatIsNoMoment)
{
    // Each text misses the one accepted form or a range by a little. The sign, the leading space
    // and the x matter because common number parsers let them pass.
    const char* const refused[] = {
        "",
        "2027-02-29T00:00:00Z",  // not a leap year
        "2100-02-29T00:00:00Z",
        "2027-04-31T00:00:00Z",
        "2027-13-01T00:00:00Z",
        "2027-00-01T00:00:00Z",
        "2027-01-00T00:00:00Z",
        "2027-01-01T24:00:00Z",
        "2027-01-01T00:60:00Z",
        "2016-12-31T23:59:60Z",  // a leap second
        "1969-12-31T23:59:59Z",
        "2027-01-01t00:00:00z",
        "2027-01-01 00:00:00Z",
        "2027-01-01T00:00:00",
        "2027-01-01T00:00:00+00:00",
        "2027-1-01T00:00:00Z",
        "2027-01-01T00:00:00ZZ",
        " 2027-01-01T00:00:00Z",
        "+027-01-01T00:00:00Z",
        "2027-01-01T00:00:0xZ",
    };
    for (const char* text : refused) {
        SCOPED_TRACE(text);
        int64_t seconds = 7;
        EXPECT_FALSE(ParseUtc(text, &seconds));
        EXPECT_EQ(7, seconds) << "untouched";
    }
    // Starts as "x" so that the empty string expected below proves a failed call clears the text.
    char text[kUtcTextBytes + 1] = "x";
    EXPECT_FALSE(FormatUtc(-1, text));
    EXPECT_STREQ("", text);
    // One second past the last moment of 9999, the highest that the cases above format.
    EXPECT_FALSE(FormatUtc(253402300800, text)) << "the year 10000";
}

}  // namespace
