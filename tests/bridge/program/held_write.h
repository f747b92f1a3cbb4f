// A status file write (StatusFileWrite) that a test holds: it records what it
// was given, fails while told to, and, while held, stops inside the write
// until let go, as a write to a stuck disk would.
#pragma once
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "program/status_writer.h"

class HeldWrite {
public:
    static constexpr std::chrono::seconds kBound{10};  // only a hang reaches it

    bridge::program::StatusFileWrite Function()
    {
        return [this](const std::string& path, const std::string& json, std::string* error) {
            std::unique_lock<std::mutex> lock(mutex_);
            paths_.push_back(path);
            ++begun_;
            changed_.notify_all();
            changed_.wait(lock, [this] { return !held_; });
            written_.push_back(json);
            changed_.notify_all();
            if (failing_) *error = "disk full";
            return !failing_;
        };
    }
    void Hold(bool held)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        held_ = held;
        changed_.notify_all();
    }
    void Fail(bool failing)
    {
        std::lock_guard<std::mutex> guard(mutex_);
        failing_ = failing;
    }
    int Begun()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return begun_;
    }
    // Until `count` writes have begun; false after kBound.
    bool WaitBegun(int count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return begun_ >= count; });
    }
    // Until `count` writes have ended; false after kBound.
    bool WaitWritten(size_t count)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, kBound, [&] { return written_.size() >= count; });
    }
    std::vector<std::string> Written()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return written_;
    }
    std::vector<std::string> Paths()
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return paths_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool failing_ = false;
    int begun_ = 0;
    std::vector<std::string> written_;
    std::vector<std::string> paths_;
};
