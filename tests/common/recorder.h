// A handler that records the messages that reach it, with the waits that go
// with it (common/wait.h).
#pragma once
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/wait.h"
#include "framework/lhandler.h"
#include "os/os_thread.h"

struct Received {
    std::string name;
    const LHandler* sender;
    uint32_t threadId;
};

// Records every message; consumes those named in `consume`, and runs `onMessage`
// (on the delivering thread) before answering.
class RecordingHandler : public LHandler {
public:
    explicit RecordingHandler(LHandler* parent = nullptr, std::vector<std::string> consume = {})
        : LHandler(parent), consume_(std::move(consume))
    {
    }

    LMessage Route(const LMessage& message) override
    {
        {
            std::lock_guard<std::mutex> guard(mutex_);
            received_.push_back({message.name ? message.name : "", message.sender, os::CurrentThreadId()});
        }
        if (onMessage) onMessage(message);
        for (const auto& name : consume_) {
            if (message.Is(name.c_str())) return LMessage::Consumed();
        }
        return LHandler::Route(message);
    }

    std::vector<Received> Snapshot() const
    {
        std::lock_guard<std::mutex> guard(mutex_);
        return received_;
    }

    size_t Count(const std::string& name, const LHandler* sender = nullptr) const
    {
        size_t n = 0;
        for (const auto& r : Snapshot()) n += r.name == name && (sender == nullptr || r.sender == sender);
        return n;
    }

    std::function<void(const LMessage&)> onMessage;

private:
    std::vector<std::string> consume_;
    mutable std::mutex mutex_;
    std::vector<Received> received_;
};
