// Writes the status file on a thread of its own, so that a slow or stuck disk
// never holds up the I/O thread that merges and forwards DMX: the I/O thread
// makes the status text and hands it over here, which costs it a lock and a
// swap. One text waits at most; a newer one takes its place.
#pragma once
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace bridge {
namespace program {

// Writes `json` as the status file `path` (WriteStatusFile; a test puts a
// slow one in its place). False with `error` when it cannot.
using StatusFileWrite = std::function<bool(const std::string& path, const std::string& json, std::string* error)>;

class StatusWriter {
public:
    explicit StatusWriter(StatusFileWrite write);
    // Stop().
    ~StatusWriter();
    StatusWriter(const StatusWriter&) = delete;
    StatusWriter& operator=(const StatusWriter&) = delete;

    // Starts the thread, which writes to `path`.
    void Start(const std::string& path);
    // The text to write next, in the place of any not written yet. Never
    // waits for a write.
    void Post(std::string json);
    // Writes the text still waiting, if any, and ends the thread; returns
    // once it has ended (so nothing is written after).
    void Stop();

private:
    void Run();
    void Write(const std::string& json);

    StatusFileWrite write_;
    std::string path_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::string next_;
    bool waiting_ = false;  // next_ is to be written
    bool stopping_ = false;
    bool failed_ = false;  // the last write failed (logged once until one succeeds)
    std::thread thread_;
};

}  // namespace program
}  // namespace bridge
