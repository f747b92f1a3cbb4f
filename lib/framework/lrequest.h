// Requests: queued objects that carry a completion. Completing a request takes
// it out of its queue first, so the completion may queue it again.
#pragma once
#include <cstdint>

#include "framework/lqueue.h"

class LRequest;
using LCompletion = void (*)(uint64_t context, LRequest* request);

class LRequest : public LLink {
public:
    LRequest() = default;
    LRequest(uint64_t ctx, LCompletion fn) : context(ctx), complete(fn) {}

    // Calls the completion, if any. The caller has already unlinked the request.
    void Finish()
    {
        if (complete != nullptr) complete(context, this);
    }

    uint64_t context = 0;
    LCompletion complete = nullptr;
};

// A transfer request whose end is polled: Poll tells whether it has finished,
// Arm makes the owner wait for its end.
class LPolledRequest : public LRequest {
public:
    using LRequest::LRequest;
    virtual bool Poll() = 0;
    virtual void Arm() = 0;
};

// Pops and completes every request of the queue, in order.
void CompleteAll(LQueue& queue);

// Completes finished requests from the head of a queue of LPolledRequests and
// arms the first unfinished one. Requests appended by a completion are handled
// in the same run.
void RunQueue(LQueue& queue);
