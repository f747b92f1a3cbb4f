// The status file's writer thread, with a write the test holds: the text
// handed over while a write is stuck waits alone (the newest), handing it
// over never waits, and at the stop the last text is written before the
// thread ends.
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "held_write.h"
#include "program/status_writer.h"

using namespace bridge::program;

namespace {

constexpr auto kBound = HeldWrite::kBound;

TEST(StatusWriter, WhileAWriteIsStuckTheNewestTextWaitsAloneAndHandingOverNeverWaits)
{
    HeldWrite disk;
    StatusWriter writer(disk.Function());
    writer.Start("status.json");
    disk.Hold(true);
    writer.Post("1");
    ASSERT_TRUE(disk.WaitBegun(1));
    // Handed over while the write is stuck: on another thread, so that a
    // wait for the disk shows as a failure, not a hang.
    auto posts = std::async(std::launch::async, [&] {
        for (const char* text : {"2", "3", "4"}) writer.Post(text);
    });
    EXPECT_EQ(std::future_status::ready, posts.wait_for(kBound)) << "Post waited for the stuck write";
    disk.Hold(false);
    posts.wait();
    ASSERT_TRUE(disk.WaitWritten(2));
    writer.Stop();
    EXPECT_EQ((std::vector<std::string>{"1", "4"}), disk.Written());
    EXPECT_EQ((std::vector<std::string>{"status.json", "status.json"}), disk.Paths());
}

TEST(StatusWriter, AtTheStopTheLastTextIsWrittenBeforeTheThreadEnds)
{
    struct Case {
        const char* name;
        std::vector<const char*> posted;  // just before the stop
        const char* last;                 // nullptr: nothing written
    };
    const Case cases[] = {
        {"one text", {"last"}, "last"},
        {"a newer text in the place of one not written", {"older", "last"}, "last"},
        {"nothing", {}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HeldWrite disk;
        StatusWriter writer(disk.Function());
        writer.Start("status.json");
        for (const char* text : c.posted) writer.Post(text);
        writer.Stop();
        const std::vector<std::string> written = disk.Written();
        if (c.last == nullptr) {
            EXPECT_TRUE(written.empty());
        } else {
            ASSERT_FALSE(written.empty());
            EXPECT_EQ(c.last, written.back());
        }
        writer.Post("after the stop");
        EXPECT_EQ(written, disk.Written()) << "written after the stop";
    }
}

TEST(StatusWriter, AFailureIsLoggedOnceUntilAWriteSucceeds)
{
    HeldWrite disk;
    StatusWriter writer(disk.Function());
    writer.Start("status.json");
    testing::internal::CaptureStderr();
    const bool fails[] = {true, true, false, true};
    for (size_t i = 0; i < 4; ++i) {
        disk.Fail(fails[i]);
        writer.Post(std::to_string(i));
        ASSERT_TRUE(disk.WaitWritten(i + 1));
    }
    writer.Stop();
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string line = "vexa bridge: no status for --status: disk full\n";
    EXPECT_EQ(line + line, log);
}

}  // namespace
