#include "program/status_writer.h"

#include <cstdio>
#include <utility>

namespace bridge {
namespace program {

StatusWriter::StatusWriter(StatusFileWrite write) : write_(std::move(write)) {}

StatusWriter::~StatusWriter() { Stop(); }

void StatusWriter::Start(const std::string& path)
{
    path_ = path;
    thread_ = std::thread([this] { Run(); });
}

void StatusWriter::Post(std::string json)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        next_.swap(json);
        waiting_ = true;
    }
    wake_.notify_one();
    // The text replaced (if any) is freed here, outside the lock.
}

void StatusWriter::Stop()
{
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stopping_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void StatusWriter::Run()
{
    std::string json;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return waiting_ || stopping_; });
        if (!waiting_) return;  // stopping, and everything written
        json.swap(next_);
        waiting_ = false;
        lock.unlock();
        Write(json);
        lock.lock();
    }
}

// A failure is logged once, until a write succeeds again.
void StatusWriter::Write(const std::string& json)
{
    std::string error;
    const bool ok = write_(path_, json, &error);
    if (!ok && !failed_) std::fprintf(stderr, "vexa bridge: no status for --status: %s\n", error.c_str());
    failed_ = !ok;
}

}  // namespace program
}  // namespace bridge
