#include "api/device_handle.h"

#include <cstring>
#include <new>

#include "os/os_thread.h"

namespace {

constexpr uint32_t kTimingPauseMs = 100;

// A timing request lives in the call's frame and is withdrawn before the call
// returns, so its end needs no handling.
void IgnoreTimingEnd(void*, CDmxTimingRequest*, int32_t) {}

}  // namespace

CDeviceHandle* CDeviceHandle::Create(CLibContext* context)
{
    if (context == nullptr) return nullptr;
    return new (std::nothrow) CDeviceHandle(context);
}

CDeviceHandle::CDeviceHandle(CLibContext* contextRef)
    : context(contextRef),
      output(0, &CDeviceHandle::SignalEvent),
      input(0, &CDeviceHandle::SignalEvent),
      holder(contextRef->dispatcher)
{
    outputFree.Create();
    inputReady.Create();
    output.context = reinterpret_cast<uint64_t>(&outputFree);
    output.length = 1;
    output.data[0] = 0;
    input.context = reinterpret_cast<uint64_t>(&inputReady);
    input.length = 1;
    input.data[0] = 0;
    // The application owns the output buffer from the start; input is handed
    // to the engine by the opener's RequeueInput.
    outputFree.Set();
}

CDeviceHandle::~CDeviceHandle()
{
    // The members go in reverse order: the holder first (its engine is closed
    // and deleted, completing the requests it held while the events still
    // exist), then the requests, then inputReady and outputFree.
}

void CDeviceHandle::SignalEvent(uint64_t context, LRequest* request)
{
    static_cast<CHandleBuffer*>(request)->handovers.fetch_add(1, std::memory_order_release);
    reinterpret_cast<os::Event*>(context)->Set();
}

void CDeviceHandle::RequeueInput()
{
    CLibLock lock(context);
    inputReady.Reset();
    CDmxIo* engine = holder.engine;
    if (engine != nullptr) {
        // The holder made the engine with the context's dispatcher.
        engine->dispatcher->AssertSameAs(context->dispatcher);
        // Delivery completes input at once when a received frame is stored.
        engine->SubmitInput(&input);
    } else {
        holder.pendingInput.Append(&input);
    }
}

int32_t CDeviceHandle::Write(const uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    if (bytes == nullptr && length != 0) return 0;
    if (!os::WaitForEvent(outputFree.Handle(), timeoutMs)) return 0;
    output.TakeOver();

    uint32_t n = length;
    if (n < 1) n = 1;
    if (n > kDmxFrameSize) n = kDmxFrameSize;
    // A longer frame than the last one: the new bytes are defined even where
    // the caller gives none (length 0 keeps only the previous start code).
    uint32_t had = output.length;
    if (had > kDmxFrameSize) had = kDmxFrameSize;
    if (had < n) std::memset(output.data + had, 0, n - had);
    output.length = n;
    const uint32_t copied = length < n ? length : n;
    if (copied != 0) std::memcpy(output.data, bytes, copied);

    CLibLock lock(context);
    outputFree.Reset();
    CDmxIo* engine = holder.engine;
    if (engine != nullptr && engine->IsOpen()) {
        engine->dispatcher->AssertSameAs(context->dispatcher);  // as in RequeueInput
        engine->SubmitOutput(&output);
    } else {
        // Nobody to send it to: the frame is dropped and the buffer is the
        // application's again at once.
        output.Finish();
    }
    return 1;
}

int32_t CDeviceHandle::Read(uint8_t* buffer, uint32_t length, uint32_t timeoutMs)
{
    if (buffer == nullptr && length != 0) return 0;
    if (!os::WaitForEvent(inputReady.Handle(), timeoutMs)) return 0;
    input.TakeOver();

    uint32_t frame = input.length;
    if (frame > kDmxFrameSize) frame = kDmxFrameSize;
    const uint32_t count = length < frame ? length : frame;
    if (count != 0) std::memcpy(buffer, input.data, count);
    RequeueInput();
    return static_cast<int32_t>(count);
}

int32_t CDeviceHandle::SetTiming(int32_t value1, int32_t value2, int32_t value3)
{
    CDmxTimingRequest request;
    {
        CLibLock lock(context);
        if (holder.engine != nullptr) {
            holder.engine->dispatcher->AssertSameAs(context->dispatcher);  // as in RequeueInput
            holder.engine->SubmitTiming(&request, nullptr, &IgnoreTimingEnd, value1, value2, value3);
        }
    }
    // No lock during the pause: the worker carries the request out meanwhile.
    os::SleepMs(kTimingPauseMs);
    {
        // Taken back whether or not it ended, so the engine never touches the
        // request once this frame is gone.
        CLibLock lock(context);
        if (holder.engine != nullptr) {
            holder.engine->dispatcher->AssertSameAs(context->dispatcher);
            holder.engine->WithdrawTiming(&request);
        }
    }
    return 1;
}

int32_t DeviceWrite(CDeviceHandle* handle, const uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    return handle != nullptr ? handle->Write(bytes, length, timeoutMs) : 0;
}

int32_t DeviceRead(CDeviceHandle* handle, uint8_t* buffer, uint32_t length, uint32_t timeoutMs)
{
    return handle != nullptr ? handle->Read(buffer, length, timeoutMs) : 0;
}

int32_t DeviceSetTiming(CDeviceHandle* handle, int32_t value1, int32_t value2, int32_t value3)
{
    return handle != nullptr ? handle->SetTiming(value1, value2, value3) : 0;
}
