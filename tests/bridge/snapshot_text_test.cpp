// A snapshot's text file: written, read back, written by hand, and refused.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "show/snapshot_text.h"

using namespace bridge;
using namespace bridge::show;

namespace {

// The tests use this number and the taken line's text as the same second.
constexpr int64_t kTaken = 1799046600;  // 2027-01-04T07:10:00Z

// The frame keeps its start code at index 0 and slot n at index n, so its size is one more than
// the slot count. As 37 is odd, 256 slots in a row take each byte value once (slot 1 gets 48, slot
// 7 gets 270 - 256 = 14), so a row shifted by one shows up when frames are compared.
Snapshot Make(uint16_t slots, uint8_t startCode = 0)
{
    Snapshot s;
    s.interfaceId = "2470";
    s.hasTaken = true;
    s.taken = kTaken;
    s.frame.size = static_cast<uint16_t>(slots + 1);
    s.frame.bytes[0] = startCode;
    for (uint16_t i = 1; i <= slots; ++i) s.frame.bytes[i] = static_cast<uint8_t>(i * 37 + 11);
    return s;
}

// Copies just the first size bytes, so comparing two results compares the frame sizes as well.
std::vector<uint8_t> Bytes(const Frame& f) { return std::vector<uint8_t>(f.bytes, f.bytes + f.size); }

// Compares the whole text, comments and padding included, so a change to the layout has to be made
// here too. The 20 slots fill one row of 16 and leave a row of 4 that starts at slot 17.
TEST(SnapshotText, TheWrittenLayout)
{
    Snapshot s = Make(20);
    for (uint16_t i = 1; i <= 20; ++i) s.frame.bytes[i] = static_cast<uint8_t>(i);
    s.frame.bytes[3] = 255;
    std::string text;
    SnapshotError error;
    ASSERT_TRUE(WriteSnapshot(s, &text, &error)) << error.message;
    EXPECT_EQ("vexa-snapshot 1\n"
              "# One interface's output: its start code, then its slots, 16 a row, each row after the\n"
              "# number of its first slot. Slots not listed are 0.\n"
              "interface: 2470\n"
              "taken: 2027-01-04T07:10:00Z\n"
              "start-code: 0\n"
              "slots: 20\n"
              "  1:   1   2 255   4   5   6   7   8   9  10  11  12  13  14  15  16\n"
              " 17:  17  18  19  20\n",
              text);
}

TEST(SnapshotText, WhatIsWrittenReadsBackTheSame)
{
    struct Case {
        const char* name;
        Snapshot snapshot;
        // Seven lines come before the rows: the format line, two comment lines, then interface,
        // taken, start-code and slots. At 16 slots a row, 512 slots add 32 rows and 17 add 2.
        // Without interface and taken, five lines are left.
        size_t lines;  // the text's lines
    };
    Snapshot bare = Make(512);
    bare.interfaceId.clear();
    bare.hasTaken = false;
    // The loop compares taken even when hasTaken is false, and a file without a taken line cannot
    // carry a value, so this has to be the 0 expected back.
    bare.taken = 0;
    Snapshot named = Make(3);
    // The bytes C3 A9 are one two-byte UTF-8 character. The colon must stay in the identifier, not
    // end the field's name a second time.
    named.interfaceId = "usb:2470/\xC3\xA9t\xC3\xA9";
    const Case cases[] = {
        {"a whole universe", Make(512), 7 + 32},
        {"a universe of 17 slots", Make(17), 7 + 2},
        {"one slot", Make(1), 7 + 1},
        {"no slots, a start code alone", Make(0, 0xCC), 7},
        {"a text start code", Make(512, 0x17), 7 + 32},
        {"no interface or time said", bare, 5 + 32},
        {"an identifier of any UTF-8 word", named, 7 + 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text;
        SnapshotError error;
        ASSERT_TRUE(WriteSnapshot(c.snapshot, &text, &error)) << error.message;
        EXPECT_EQ(c.lines, static_cast<size_t>(std::count(text.begin(), text.end(), '\n')));
        Snapshot back;
        ASSERT_TRUE(ReadSnapshot(text, &back, &error)) << error.line << ": " << error.message;
        EXPECT_EQ(c.snapshot.interfaceId, back.interfaceId);
        EXPECT_EQ(c.snapshot.hasTaken, back.hasTaken);
        EXPECT_EQ(c.snapshot.taken, back.taken);
        EXPECT_EQ(Bytes(c.snapshot.frame), Bytes(back.frame));
    }
}

// Files as a person writes them: short, commented, in any order of rows.
TEST(SnapshotText, HandWrittenFilesRead)
{
    struct Case {
        const char* name;
        std::string text;
        // The frame's size with its start code: 513 means 512 slots, which is also what a file
        // without a slots line gets.
        uint16_t size;
        uint8_t startCode;
        std::vector<std::pair<uint16_t, uint8_t>> set;  // slots not 0
        std::string interfaceId;
        bool hasTaken;
    };
    // Numbers are decimal even with leading zeros: slots: 024 gives 24 slots and a size of 25, not
    // octal 20, and 007: 010 sets slot 7 to 10. A row fills consecutive slots, so 500: 1 2 3 sets
    // slots 500, 501 and 502.
    const Case cases[] = {
        {"one slot set: the rest of the universe is 0", "vexa-snapshot 1\n5: 255\n", 513, 0, {{5, 255}}, "", false},
        {"no slots listed at all", "vexa-snapshot 1\n", 513, 0, {}, "", false},
        {"comments, blank lines, tabs and a comment after values",
         "# the front wash\n\nvexa-snapshot 1   # format\n\t\n  interface:\t2470\n"
         "1: 255 128 # red, green\n   # nothing here\n100:\t7\t8\n",
         513,
         0,
         {{1, 255}, {2, 128}, {100, 7}, {101, 8}},
         "2470",
         false},
        {"Windows line ends and a byte order mark",
         "\xEF\xBB\xBFvexa-snapshot 1\r\nslots: 4\r\n2: 9\r\n",
         5,
         0,
         {{2, 9}},
         "",
         false},
        {"rows in any order, of any length, the last line unended",
         "vexa-snapshot 1\n500: 1 2 3\n3: 4\n1: 5 6\n512: 200",
         513,
         0,
         {{1, 5}, {2, 6}, {3, 4}, {500, 1}, {501, 2}, {502, 3}, {512, 200}},
         "",
         false},
        {"fields in any order before the rows; leading zeros",
         "vexa-snapshot 1\nslots: 024\nstart-code: 0204\ntaken: 2027-01-04T07:10:00Z\n007: 010\n",
         25,
         204,
         {{7, 10}},
         "",
         true},
        {"slots: 0", "vexa-snapshot 1\nslots: 0\nstart-code: 1\n", 1, 1, {}, "", false},
        {"the whole row of the last slots",
         "vexa-snapshot 1\nslots: 3\n1: 1 2 3\n",
         4,
         0,
         {{1, 1}, {2, 2}, {3, 3}},
         "",
         false},
        {"an identifier with a colon", "vexa-snapshot 1\ninterface: usb:1-2\n", 513, 0, {}, "usb:1-2", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s;
        SnapshotError error;
        ASSERT_TRUE(ReadSnapshot(c.text, &s, &error)) << error.line << ": " << error.message;
        // Just the listed slots are set below, so the comparison counts on a new Frame being all
        // zeros.
        Frame want;
        want.size = c.size;
        want.bytes[0] = c.startCode;
        for (const auto& slot : c.set) want.bytes[slot.first] = slot.second;
        EXPECT_EQ(Bytes(want), Bytes(s.frame));
        EXPECT_EQ(c.interfaceId, s.interfaceId);
        EXPECT_EQ(c.hasTaken, s.hasTaken);
        if (c.hasTaken) {
            EXPECT_EQ(kTaken, s.taken);
        }
    }
}

// Each case has to fail, name the line at fault and leave the caller's snapshot alone. Matching a
// part of the message lets the rest of its wording change.
TEST(SnapshotText, AnythingWrongIsRefusedWithItsLine)
{
    struct Case {
        const char* name;
        std::string text;
        size_t line;
        const char* says;  // a part of the message
    };
    const std::string v1 = "vexa-snapshot 1\n";
    const Case cases[] = {
        {"an empty file", "", 1, "empty"},
        {"only comments", "# vexa-snapshot 1\n\n", 1, "empty"},
        {"another file", "[bridge]\nname = \"x\"\n", 1, "not a snapshot"},
        {"the format's name misspelt", "vexa-snapshots 1\n", 1, "not a snapshot"},
        {"a newer version", "vexa-snapshot 2\n1: 1\n", 1, "version 2 of the snapshot format is newer"},
        {"version 0", "# old\nvexa-snapshot 0\n", 2, "version 0"},
        {"a version that is no number", "vexa-snapshot one\n", 1, "must be a number"},
        {"no version", "vexa-snapshot\n", 1, "must be a number"},
        {"a huge version", "vexa-snapshot 99999999999999999999\n", 1, "a number that large"},
        {"the header twice", v1 + v1, 2, "not a field"},
        {"an unknown field", v1 + "universe: 1\n", 2, "not a field"},
        {"a field in capitals", v1 + "Slots: 5\n", 2, "not a field"},
        {"a field without a colon", v1 + "slots 5\n", 2, "not a field"},
        {"junk", v1 + "hello\n", 2, "not a field"},
        {"a field twice", v1 + "slots: 5\nslots: 5\n", 3, "'slots' is given twice (first on line 2)"},
        {"a field after the slots", v1 + "1: 0\nstart-code: 0\n", 3, "after the slots"},
        {"a field without a value", v1 + "interface:\n", 2, "no value"},
        {"an identifier of two words", v1 + "interface: front desk\n", 2, "one word"},
        {"an identifier too long", v1 + "interface: " + std::string(65, 'x') + "\n", 2, "64 bytes"},
        {"a time that is no time", v1 + "taken: yesterday\n", 2, "YYYY-MM-DDTHH:MM:SSZ"},
        {"a time that is no date", v1 + "taken: 2027-02-29T00:00:00Z\n", 2, "YYYY-MM-DDTHH:MM:SSZ"},
        {"a start code out of range", v1 + "start-code: 256\n", 2, "start code 256 is out of range (0-255)"},
        {"a start code in hex", v1 + "start-code: 0xCC\n", 2, "is a number"},
        {"slots out of range", v1 + "slots: 513\n", 2, "out of range (0-512)"},
        {"negative slots", v1 + "slots: -1\n", 2, "is a number"},
        {"slot 0", v1 + "0: 1\n", 2, "slot 0 is out of range (1-512)"},
        {"slot 513", v1 + "513: 1\n", 2, "slot 513 is out of range (1-512)"},
        {"a huge slot", v1 + "99999999: 1\n", 2, "a number that large"},
        {"a slot beyond the slots given", v1 + "slots: 10\n\n11: 1\n", 4, "slot 11 is out of range (1-10)"},
        {"a slot where there are none", v1 + "slots: 0\n1: 1\n", 3, "has no slots"},
        {"a row running past slot 512", v1 + "510: 1 2 3 4\n", 2, "slot 513 is out of range (1-512)"},
        {"a row running past the slots given", v1 + "slots: 4\n3: 1 2 3\n", 3, "slot 5 is out of range (1-4)"},
        {"a value out of range", v1 + "1: 0 256\n", 2, "value 256 of slot 2 is out of range (0-255)"},
        {"a huge value", v1 + "1: 123456789012\n", 2, "a number that large"},
        {"a negative value", v1 + "1: -1\n", 2, "'-1' is not a value"},
        {"a value with junk", v1 + "1: 12a\n", 2, "'12a' is not a value"},
        {"a value in hex", v1 + "1: 0xff\n", 2, "'0xff' is not a value"},
        {"a decimal point", v1 + "1: 1.5\n", 2, "'1.5' is not a value"},
        {"a percentage", v1 + "1: 50%\n", 2, "'50%' is not a value"},
        {"values with commas", v1 + "1: 1,2\n", 2, "'1,2' is not a value"},
        {"N = V", v1 + "1 = 255\n", 2, "a row of slots is the first slot's number"},
        {"a row without its colon", v1 + "1 255\n", 2, "a row of slots is the first slot's number"},
        {"a slot number with junk", v1 + "1a: 255\n", 2, "a row of slots is the first slot's number"},
        {"a row without values", v1 + "1:\n", 2, "has no values"},
        {"a row with a comment only", v1 + "1: # later\n", 2, "has no values"},
        {"a slot twice in one row's reach", v1 + "1: 1 2 3\n3: 9\n", 3, "slot 3 is given twice (first on line 2)"},
        {"the same row twice", v1 + "# a\n17: 1\n# b\n17: 1\n", 5, "slot 17 is given twice (first on line 3)"},
        {"a control character", v1 + "1: 1\x01\n", 2, "control character"},
        {"a NUL", v1 + std::string("1: 1\0 2\n", 8), 2, "control character"},
        {"a lone carriage return", v1 + "1: 1\r2: 3\n", 2, "control character"},
        {"bytes that are not UTF-8", v1 + "# caf\xE9\n", 2, "not UTF-8"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Snapshot s;
        // This marker would be lost if the reader stored the identifier before the whole text had
        // passed.
        s.interfaceId = "untouched";
        SnapshotError error;
        ASSERT_FALSE(ReadSnapshot(c.text, &s, &error));
        EXPECT_EQ(c.line, error.line) << error.message;
        EXPECT_NE(std::string::npos, error.message.find(c.says)) << error.message;
        EXPECT_EQ("untouched", s.interfaceId) << "nothing of a refused file is kept";
    }
}

// The bad value is 65 bytes: 23 x, a two-byte character in bytes 24 and 25, then 40 y. A quote cut
// at 24 bytes would end in the lone byte C3 and make the message itself invalid UTF-8, so the
// expected quote stops after the 23 x.
TEST(SnapshotText, TheFileTextQuotedInAMessageIsCutBetweenCharacters)
{
    const std::string text = "vexa-snapshot 1\n1: " + std::string(23, 'x') + "\xC3\xA9" + std::string(40, 'y') + "\n";
    Snapshot s;
    SnapshotError error;
    ASSERT_FALSE(ReadSnapshot(text, &s, &error));
    EXPECT_EQ("'" + std::string(23, 'x') + "...' is not a value (0-255)", error.message);
}

TEST(SnapshotText, TheWriterRefusesWhatWouldNotReadBack)
{
    struct Case {
        const char* name;
        Snapshot snapshot;
        const char* says;
    };
    // The rest of the snapshot is valid, so the identifier alone can cause the refusal.
    auto with = [](std::string id) {
        Snapshot s = Make(4);
        s.interfaceId = std::move(id);
        return s;
    };
    Snapshot none = Make(4);
    // Even a frame without slots has its start code, so the smallest size is 1.
    none.frame.size = 0;
    Snapshot oversize = Make(4);
    // The size alone changes; the writer has to check it before reading that many bytes from the
    // frame.
    oversize.frame.size = kFrameBytes + 1;
    Snapshot early = Make(4);
    early.taken = -1;
    // Written as they stand, some identifiers would change the file's meaning: the one with a line
    // end would add a slots: 1 line of its own, and the # in 24#70 could start a comment and leave
    // 24.
    const Case cases[] = {
        {"no frame", none, "1 to 513 bytes"},
        {"a frame too long", oversize, "1 to 513 bytes"},
        {"an identifier of two words", with("front desk"), "one word"},
        {"an identifier with a line end", with("2470\nslots: 1"), "one word"},
        {"an identifier with a comment sign", with("24#70"), "without '#'"},
        {"an identifier too long", with(std::string(65, 'x')), "64 bytes"},
        {"an identifier that is not UTF-8", with("caf\xE9"), "UTF-8"},
        {"a time before 1970", early, "between 1970 and 9999"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string text = "untouched";
        SnapshotError error;
        ASSERT_FALSE(WriteSnapshot(c.snapshot, &text, &error));
        EXPECT_EQ(0u, error.line);
        EXPECT_NE(std::string::npos, error.message.find(c.says)) << error.message;
        EXPECT_EQ("untouched", text);
    }
}

}  // namespace
