// The records a device engine exchanges with its callers: frame requests for
// both directions, control requests for the output timing, and the arguments
// of an engine's open.
#pragma once
#include <cstdint>

#include "engines/dmx_frame.h"
#include "framework/lqueue.h"
#include "framework/lrequest.h"
#include "os/os_result.h"
#include "util/lstring.h"

// One frame travelling to or from an engine. The caller owns the request; an
// engine only links it into its queues and completes it (unlinked first, then
// its completion, if set, is called with its context).
class CDmxFrameRequest : public LRequest {
public:
    CDmxFrameRequest() = default;
    CDmxFrameRequest(uint64_t ctx, LCompletion fn) : LRequest(ctx, fn) {}

    // Valid bytes in data, 1 to kDmxFrameSize; the bytes beyond are undefined.
    uint32_t length = 0;
    // The start code, then up to 512 slot values.
    uint8_t data[kDmxFrameSize];
};

class CDmxTimingRequest;
// Called once when the engine is done with a control request. status is a
// TransferStatus by value: Ok, Failed (also: the engine was destroyed while
// the request was queued), or GeneralFailure (reported by the device, or an
// engine that does not perform control requests).
using CDmxTimingComplete = void (*)(void* context, CDmxTimingRequest* request, int32_t status);

// How an engine ends a control request: the one place where its status
// becomes the completion's number. A null completion is not called.
inline void CompleteTiming(CDmxTimingComplete complete, void* context, CDmxTimingRequest* request,
                           TransferStatus status)
{
    if (complete != nullptr) complete(context, request, static_cast<int32_t>(status));
}

// A control request: the three output timing values to send, or the place
// where a query's answer is stored. The link queues it in the engine's timing
// or query queue.
class CDmxTimingRequest : public LLink {
public:
    int32_t value1 = 0;
    int32_t value2 = 0;
    int32_t value3 = 0;
    void* context = nullptr;
    // Must be set before the request is submitted.
    CDmxTimingComplete complete = nullptr;
};

// The interface kind that selects the engine: the WinUSB class (pipes and
// packet streams); every other value means the file class (whole-frame reads
// and writes on the device path).
constexpr uint32_t kDmxIoKindUsb = 0;
constexpr uint32_t kDmxIoKindFile = 1;

struct CDmxIoOpenArgs {
    uint32_t kind = kDmxIoKindUsb;
    // The interface's device path as UTF-8 text; may be empty.
    LStringRef path;
};
