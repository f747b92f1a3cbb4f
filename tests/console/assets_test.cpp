// The page built into the program: each file of bridge/console/web/ is served
// with its exact bytes and the content type a browser needs under a strict
// Content-Security-Policy (a script or style of the wrong type is refused),
// and nothing else is served.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "console/assets.h"

namespace {

using bridge::console::Asset;
using bridge::console::FindAsset;

// The build passes the names in as one string joined by colons, so "app.js:index.html" would give
// two names. A file name can't contain a colon itself.
std::vector<std::string> WebFiles()
{
    std::vector<std::string> names;
    std::stringstream list(VEXA_CONSOLE_WEB_FILES);
    for (std::string name; std::getline(list, name, ':');) names.push_back(name);
    return names;
}

std::string ReadFile(const std::string& path)
{
    // Binary mode keeps line endings as they are on disk, which the byte comparison needs. A file
    // that can't be opened gives an empty string, not an error.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The view points at the asset's own bytes and takes its length from size, so NUL bytes inside an
// image don't cut it short.
std::string_view Bytes(const Asset& asset)
{
    return std::string_view(reinterpret_cast<const char*>(asset.bytes), asset.size);
}

TEST(ConsoleAssets, EveryFileOfThePageIsFoundWithItsOwnBytes)
{
    const std::vector<std::string> names = WebFiles();
    // With an empty list the loop would check nothing and the test would pass.
    ASSERT_FALSE(names.empty());
    for (const std::string& name : names) {
        const Asset* asset = FindAsset("/" + name);
        ASSERT_NE(asset, nullptr) << name;
        EXPECT_EQ(asset->path, "/" + name);
        const std::string disk = ReadFile(std::string(VEXA_CONSOLE_WEB_DIR) + "/" + name);
        // An empty result may mean that the file couldn't be opened, so it stops the test before
        // the comparison. An empty file in the page's directory fails here as well.
        ASSERT_FALSE(disk.empty()) << name << " could not be read back";
        EXPECT_EQ(Bytes(*asset), disk) << name;
    }
}

TEST(ConsoleAssets, TheFilesThePageNeedsHaveTheirContentTypes)
{
    struct Case {
        const char* path;
        const char* type;
    };
    const Case cases[] = {
        {"/index.html", "text/html; charset=utf-8"},
        {"/", "text/html; charset=utf-8"},
        {"/app.js", "text/javascript; charset=utf-8"},
        {"/style.css", "text/css; charset=utf-8"},
    };
    for (const Case& c : cases) {
        const Asset* asset = FindAsset(c.path);
        ASSERT_NE(asset, nullptr) << c.path;
        EXPECT_EQ(asset->contentType, c.type) << c.path;
    }
    // These are pointers: both paths must lead to the same entry, not to two entries with equal
    // content.
    EXPECT_EQ(FindAsset("/"), FindAsset("/index.html"));
}

TEST(ConsoleAssets, EveryFileHasTheTypeOfItsExtension)
{
    struct Type {
        const char* ext;
        const char* type;
    };
    const Type types[] = {
        {"html", "text/html; charset=utf-8"},
        {"js", "text/javascript; charset=utf-8"},
        {"css", "text/css; charset=utf-8"},
        {"svg", "image/svg+xml"},
        {"png", "image/png"},
        {"json", "application/json"},
    };
    for (const std::string& name : WebFiles()) {
        const Asset* asset = FindAsset("/" + name);
        ASSERT_NE(asset, nullptr) << name;
        // For "style.css" the dot is at 5 and the rest from 6 is "css". Without a dot, rfind gives
        // npos, adding 1 wraps to 0 and the whole name is taken, which then matches no type.
        const std::string ext = name.substr(name.rfind('.') + 1);
        const Type* known = nullptr;
        for (const Type& t : types) {
            if (ext == t.ext) known = &t;
        }
        // A new kind of file needs a row in the table above, or this stops the test.
        ASSERT_NE(known, nullptr) << name << ": a file the page would serve as application/octet-stream";
        EXPECT_EQ(asset->contentType, known->type) << name;
    }
}

TEST(ConsoleAssets, PathsNotOfThePageAreNotFound)
{
    const char* const paths[] = {
        "",
        "index.html",
        "/index.htm",
        "/INDEX.HTML",
        "/index.html?x=1",
        "//index.html",
        "/../app.js",
        "/web/app.js",
        "/app.js/",
        "/app",
        "/api/status",
        "/index.html%00",
        "/style.css ",
        "/.hidden",
    };
    // Lookup is by exact name: no case folding, no decoding of percent escapes, no cleaning up of
    // slashes or dots, and no query.
    for (const char* path : paths) EXPECT_EQ(FindAsset(path), nullptr) << "'" << path << "'";
    // The explicit length of 8 covers the seven characters and the NUL. Without it the view would
    // end at the NUL and find the real file.
    EXPECT_EQ(FindAsset(std::string_view("/app.js\0", 8)), nullptr) << "a path with a NUL after a name";
}

}  // namespace
