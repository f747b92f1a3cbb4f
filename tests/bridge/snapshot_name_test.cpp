// A snapshot's name, which names its file: the good and the hostile.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "show/snapshot_name.h"

using namespace bridge::show;

namespace {

TEST(SnapshotName, GoodNames)
{
    // The 64-byte name is the longest allowed; the refused list has the same name one byte longer.
    const std::string good[] = {
        "wash",
        "front-wash_2",
        "Act1.scene3",
        "0",
        "a_",
        "a-",
        "_hidden-looking",
        std::string(64, 'x'),
        "COM10",    // not a device: COM and LPT go to 9
        "console",  // a device's name only as the whole name before the extension
        "nullish",
        "com",
        "LPT",
        "auxiliary.lights",
    };
    for (const std::string& name : good) {
        SCOPED_TRACE(name);
        EXPECT_EQ(nullptr, SnapshotNameProblem(name));
        EXPECT_EQ(name + ".snapshot", SnapshotFileName(name));
    }
}

TEST(SnapshotName, HostileNamesAreRefused)
{
    struct Case {
        std::string name;
        const char* problem;  // a part of the reason
    };
    // Where a name breaks several rules, the expected reason fixes which is reported first:
    // "../etc/passwd" fails on its characters before its first dot, and "wash.." on its end before
    // its double dot. Device names match in either case, up to the first dot. The name with a NUL
    // needs its explicit length, or the string would stop at "wa", a good name. The solidus is
    // joined to "etc" separately because the hex escape would otherwise take in the "e".
    const Case cases[] = {
        {"", "empty"},
        {std::string(65, 'x'), "64 bytes"},
        {"..", "begin with"},
        {".", "begin with"},
        {".hidden", "begin with"},
        {"../etc/passwd", "only letters"},
        {"a/b", "only letters"},
        {"/etc/passwd", "only letters"},
        {"a\\b", "only letters"},
        {"..\\..\\boot.ini", "only letters"},
        {"C:wash", "only letters"},
        {"a..b", "'..'"},
        {"wash..", "end with"},
        {"wash.", "end with"},
        {"-rf", "begin with"},
        {"--help", "begin with"},
        {"front wash", "only letters"},
        {"wash\n", "only letters"},
        {"wash\r", "only letters"},
        {"wash\t", "only letters"},
        {std::string("wa\0sh", 5), "only letters"},
        {"caf\xC3\xA9", "only letters"},
        {std::string("\xEF\xBC\x8F") + "etc", "only letters"},  // a full-width solidus
        {"%2e%2e", "only letters"},
        {"*", "only letters"},
        {"wash?", "only letters"},
        {"~root", "only letters"},
        {"$HOME", "only letters"},
        {"a:b", "only letters"},
        {"wash|rm", "only letters"},
        {"CON", "device"},
        {"con", "device"},
        {"Nul", "device"},
        {"prn.txt", "device"},
        {"aux.scene.old", "device"},
        {"COM1", "device"},
        {"lpt9.x", "device"},
        {"com0", "device"},
    };
    for (const Case& c : cases) {
        // PrintToString escapes control bytes, so a name with a newline or NUL stays readable in
        // the trace.
        SCOPED_TRACE(testing::PrintToString(c.name));
        const char* problem = SnapshotNameProblem(c.name);
        // This has to be fatal, since strstr below must not be given a null pointer.
        ASSERT_NE(nullptr, problem);
        EXPECT_NE(nullptr, std::strstr(problem, c.problem)) << problem;
        // The three functions must agree: a name with a problem is no snapshot name and gets an
        // empty file name, never a usable one.
        EXPECT_FALSE(IsSnapshotName(c.name));
        EXPECT_EQ("", SnapshotFileName(c.name));
    }
}

}  // namespace
