// A folder of the test's own under the system's temporary folder, removed
// with its files at the end.
#pragma once
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

class TempFolder {
public:
    TempFolder()
    {
        const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
        path_ = std::filesystem::temp_directory_path() / ("vexa-bridge-test-" + std::to_string(stamp));
        std::filesystem::create_directories(path_);
    }
    ~TempFolder()
    {
        std::error_code e;
        std::filesystem::remove_all(path_, e);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    std::string Path(const std::string& name) const { return (path_ / name).string(); }
    // Writes `text` as the file `name` (replacing it) and returns its path.
    std::string Write(const std::string& name, const std::string& text) const
    {
        std::ofstream(path_ / name, std::ios::binary | std::ios::trunc) << text;
        return Path(name);
    }

private:
    std::filesystem::path path_;
};
