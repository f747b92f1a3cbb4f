// Stand-ins for the console's core behind the transport: a request handler
// that says what it was given, and a live handler whose sends a test sets.
// Both are called on the server's loop thread and looked at from the test's.
#pragma once
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "program/console_server/console_handler.h"

namespace console_test {

using bridge::program::HttpRequest;
using bridge::program::HttpResponse;
using bridge::program::LiveSessionId;

// Answers every request 200 with "METHOD TARGET BODYSIZE" (JSON type for
// /api/, HTML otherwise); the target /api/throw throws.
inline HttpResponse EchoRequest(const HttpRequest& request)
{
    if (request.target == "/api/throw") throw std::runtime_error("handler fault");
    HttpResponse out;
    const bool api = request.target.rfind("/api/", 0) == 0;
    out.contentType = api ? "application/json" : "text/html; charset=utf-8";
    out.body = request.method + " " + request.target + " " + std::to_string(request.body.size());
    if (request.target == "/api/cookie") out.headers.emplace_back("Set-Cookie", "vexa_token=t; HttpOnly");
    return out;
}

class FakeLive : public bridge::program::ConsoleLiveHandler {
public:
    bool Admit(const HttpRequest& upgrade, HttpResponse* refusal) override
    {
        if (upgrade.origin == "http://foreign") {
            refusal->status = 403;
            refusal->body = "{\"error\":\"foreign origin\"}";
            return false;
        }
        return true;
    }
    void OnOpen(LiveSessionId session, const HttpRequest&, std::vector<std::string>* send) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        open_.insert(session);
        opened_.push_back(session);
        send->push_back("hello");
        changed_.notify_all();
    }
    // "echo:T" is answered T; "big" 64 KiB.
    void OnMessage(LiveSessionId, std::string_view text, std::vector<std::string>* send) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++messages_;
        if (text.substr(0, 5) == "echo:") send->push_back(std::string(text.substr(5)));
        if (text == "big") send->push_back(std::string(64 * 1024, 'b'));
    }
    void Poll(LiveSessionId session, std::vector<std::string>* send) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++polls_;
        auto pending = pending_.find(session);
        if (pending != pending_.end()) {
            for (auto& m : pending->second) send->push_back(std::move(m));
            pending_.erase(pending);
        }
        changed_.notify_all();
    }
    void OnClose(LiveSessionId session) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (open_.erase(session) == 0) doubleClose_ = true;
        closed_.insert(session);
        changed_.notify_all();
    }

    // What the session's next poll sends.
    void SendAtNextPoll(LiveSessionId session, const std::string& message)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        pending_[session].push_back(message);
    }
    // The n-th session opened (0 first), once it is.
    LiveSessionId Opened(size_t n)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return opened_.size() > n; });
        return opened_[n];
    }
    void WaitForPolls(unsigned more)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        const unsigned until = polls_ + more;
        changed_.wait(lock, [&] { return polls_ >= until; });
    }
    void WaitClosed(LiveSessionId session)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait(lock, [&] { return closed_.count(session) != 0; });
    }
    unsigned Polls()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return polls_;
    }
    size_t OpenCount()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return open_.size();
    }
    bool ClosedTwice()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return doubleClose_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::set<LiveSessionId> open_;
    std::set<LiveSessionId> closed_;
    std::vector<LiveSessionId> opened_;
    std::map<LiveSessionId, std::vector<std::string>> pending_;
    unsigned polls_ = 0;
    unsigned messages_ = 0;
    bool doubleClose_ = false;
};

}  // namespace console_test
