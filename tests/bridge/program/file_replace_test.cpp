// The state and status files are put in place whole, through a temporary
// file of their own: what stood at a temporary name before (a link another
// user planted, a file a crashed run left) is neither written nor followed,
// the files' modes say who may read them, and a reader of the status file
// never stops its replacement.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "program/platform.h"
#include "program/state_file.h"
#include "program/status_file.h"
#include "temp_folder.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace bridge::program;
namespace fs = std::filesystem;

namespace {

// Two writes and two ways of reading: the raw reader opened between the writes must still give the
// first text, while a fresh ReadStatusFile gives the second.
TEST(StatusFile, IsReplacedWhileAReaderHasItOpen)
{
    TempFolder folder;
    const std::string path = folder.Path("state.toml.status.json");
    std::string error;
    ASSERT_TRUE(WriteStatusFile(path, "{\"first\":1}", &error)) << error;
    SharedReader reader(path);
    ASSERT_TRUE(reader.IsOpen()) << reader.Error();
    // The reader has to be open across this write. Opened later it would see the new file, and the
    // test would show nothing about replacing a file in use.
    ASSERT_TRUE(WriteStatusFile(path, "{\"second\":2}", &error)) << error;
    std::string old;
    ASSERT_TRUE(reader.ReadAll(&old)) << reader.Error();
    // The raw bytes end in the newline that the write adds. ReadStatusFile hands the text back
    // without it, which is why the two expected strings differ.
    EXPECT_EQ("{\"first\":1}\n", old) << "the reader keeps the file it opened";
    std::string json;
    ASSERT_TRUE(ReadStatusFile(path, &json, &error)) << error;
    EXPECT_EQ("{\"second\":2}", json);
}

#ifndef _WIN32

// Gives the raw bytes, and follows a link to its target. A file that cannot be opened gives an
// empty string, so callers compare with text that is not empty.
std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Lists what stands in the folder itself: a link counts under its own name, even when its target
// does not exist.
std::set<std::string> Names(const fs::path& folder)
{
    std::set<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

// The names the temporary files had while they were predictable: the state
// file's "<name>.new", the status file's "<name>.<process id>.new".
std::string OldTemporaryName(const std::string& file, bool status)
{
    // With process id 123, "state.toml" gives "state.toml.new" and "state.toml.status.json" gives
    // "state.toml.status.json.123.new". The test's own id serves because the writing functions run
    // in this process.
    return file + (status ? "." + std::to_string(getpid()) : std::string()) + ".new";
}

// Writes the state file (a new CID) or the status file `name` in `folder`.
void WriteOne(const TempFolder& folder, const std::string& name, bool status)
{
    std::string error;
    if (status) {
        // A failed ASSERT leaves only this helper. The calling test goes on, already marked as
        // failed.
        ASSERT_TRUE(WriteStatusFile(folder.Path(name), "{\"universes\":[]}", &error)) << error;
        EXPECT_EQ("{\"universes\":[]}\n", ReadAll(folder.Path(name)));
        return;
    }
    bridge::sacn::Cid cid;
    std::string warning;
    ASSERT_TRUE(LoadOrCreateCid(folder.Path(name), &cid, &error, &warning)) << error;
    EXPECT_TRUE(warning.empty()) << warning;
    EXPECT_EQ(0u, ReadAll(folder.Path(name)).find("# vexa bridge"));
}

TEST(FileReplace, WhatStandsAtATemporaryNameIsNeitherWrittenNorFollowed)
{
    enum class Planted { LinkToAFile, DanglingLink, LeftoverFile };
    const struct {
        const char* what;
        Planted planted;
    } cases[] = {
        {"a link to another user's file", Planted::LinkToAFile},
        {"a link to a name not yet taken", Planted::DanglingLink},
        {"a file a crashed run left", Planted::LeftoverFile},
    };
    for (const auto& c : cases) {
        for (const bool status : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (status ? ", status file" : ", state file"));
            // Each of the six rounds has a new folder, so the exact list of names checked below
            // holds nothing from an earlier round.
            TempFolder folder;
            const std::string name = status ? "state.toml.status.json" : "state.toml";
            const fs::path temporary = folder.Path(OldTemporaryName(name, status));
            const fs::path target = folder.Path("elsewhere");
            if (c.planted == Planted::LeftoverFile) {
                folder.Write(temporary.filename(), "left behind");
            } else {
                // The target is made for LinkToAFile alone. Without it the same link dangles, and
                // a write that followed it would create "elsewhere".
                if (c.planted == Planted::LinkToAFile) folder.Write("elsewhere", "another user's");
                fs::create_symlink(target, temporary);
            }
            WriteOne(folder, name, status);
            EXPECT_EQ(c.planted != Planted::LeftoverFile, fs::is_symlink(temporary));
            EXPECT_FALSE(fs::is_symlink(folder.Path(name)));
            switch (c.planted) {
            case Planted::LinkToAFile: EXPECT_EQ("another user's", ReadAll(target)); break;
            case Planted::DanglingLink: EXPECT_FALSE(fs::exists(target)) << "the link was followed"; break;
            case Planted::LeftoverFile: EXPECT_EQ("left behind", ReadAll(temporary)); break;
            }
            std::set<std::string> expected = {name, temporary.filename()};
            if (c.planted == Planted::LinkToAFile) expected.insert("elsewhere");
            EXPECT_EQ(expected, Names(folder.Path(""))) << "no temporary file stays behind";
        }
    }
}

TEST(FileReplace, TheStateFileIsItsOwnersAloneTheStatusFileItsGroupsToo)
{
    TempFolder folder;
    // The mask belongs to the whole process, and would hide the mode the writer asks for: under
    // 077 a 0640 file shows as 0600. It is put back before the first ASSERT, which could leave the
    // test early.
    const mode_t mask = umask(0);
    WriteOne(folder, "state.toml", false);
    WriteOne(folder, "state.toml.status.json", true);
    // The second write replaces a file already there, and the mode must come out as for a new one.
    WriteOne(folder, "state.toml.status.json", true);
    umask(mask);
    struct stat state = {};
    struct stat status = {};
    ASSERT_EQ(0, stat(folder.Path("state.toml").c_str(), &state));
    ASSERT_EQ(0, stat(folder.Path("state.toml.status.json").c_str(), &status));
    EXPECT_EQ(0600u, state.st_mode & 07777) << "it holds the bridge's identity";
    EXPECT_EQ(0640u, status.st_mode & 07777);
}

#endif

}  // namespace
