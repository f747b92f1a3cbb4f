// The console's page (bridge/console/web/), built into the program: each file
// with its content type, looked up by the path a request names.
#pragma once
#include <cstddef>
#include <string_view>

namespace bridge {
namespace console {

struct Asset {
    std::string_view path;         // "/index.html", "/app.js"
    std::string_view contentType;  // "text/html; charset=utf-8"
    const unsigned char* bytes;    // the file as it is, static storage
    std::size_t size;
};

// The file served at `path` ("/" is "/index.html"), or nullptr. The path is
// matched exactly: no query, no percent-decoding, no "..": a request's path
// names a file of the table or nothing.
const Asset* FindAsset(std::string_view path);

}  // namespace console
}  // namespace bridge
