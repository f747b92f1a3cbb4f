#include "api/device_handle.h"

#include <cstring>
#include <new>

#include "framework/lpointerset.h"
#include "util/immortal.h"

namespace {

constexpr uint32_t kTimingPauseMs = 100;
// How often a close that waits for the calls inside its handle looks at their
// count even without a signal: a safety net, not the way it learns.
constexpr uint32_t kRecheckMs = 1000;

// The live handles with their lock, never destroyed (util/immortal.h).
struct LiveHandles {
    os::RecursiveLock lock;
    LPointerSet set;
};

LiveHandles& Live() { return Immortal<LiveHandles>(); }

LPointerSet& LiveSet() VEXA_REQUIRES(CDeviceHandle::LiveLock()) { return Live().set; }

}  // namespace

os::RecursiveLock& CDeviceHandle::LiveLock() { return Live().lock; }

bool CDeviceHandle::IsLive(const CDeviceHandle* handle)
{
    os::LockGuard guard(LiveLock());
    return LiveSet().Contains(handle);
}

uint32_t CDeviceHandle::CallsInside() const
{
    os::LockGuard guard(LiveLock());
    return callsInside_;
}

CDeviceHandle* CDeviceHandle::Create(CLibContext* context)
{
    if (context == nullptr) return nullptr;
    CDeviceHandle* handle = new (std::nothrow) CDeviceHandle(context);
    if (handle == nullptr) return nullptr;
    bool live = false;
    if (handle->closing.IsValid() && handle->callsLeft_.IsValid()) {
        os::LockGuard guard(LiveLock());
        live = LiveSet().Insert(handle);
    }
    if (!live) {
        delete handle;
        return nullptr;
    }
    return handle;
}

CDeviceHandle::CDeviceHandle(CLibContext* contextRef)
    : context(contextRef),
      output(0, &CDeviceHandle::SignalEvent),
      input(0, &CDeviceHandle::SignalEvent),
      holder(contextRef->dispatcher)
{
    closing.Create();
    callsLeft_.Create();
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
    output.eventSet = true;
    output.owned.store(true, std::memory_order_release);
}

CDeviceHandle::~CDeviceHandle()
{
    Retire();
    // The engine goes first, so no failure notice can make the reconnection
    // thread watch the handle again; then the handle leaves its watch.
    holder.DropEngine();
    context->reconnector.Forget(this);
    // The members go in reverse order: the holder first (its engine is closed
    // and deleted, completing the requests it held while the events still
    // exist), then the requests, then the events.
}

bool CDeviceHandle::EnterCall(CDeviceHandle* handle)
{
    if (handle == nullptr) return false;
    os::LockGuard guard(LiveLock());
    if (!LiveSet().Contains(handle)) return false;
    ++handle->callsInside_;
    return true;
}

void CDeviceHandle::LeaveCall()
{
    os::LockGuard guard(LiveLock());
    // Signalled under the lock: the destructor looks at the count under it
    // too, so it cannot free the event while this call still uses it.
    if (--callsInside_ == 0 && retired_) callsLeft_.Set();
}

void CDeviceHandle::Retire()
{
    {
        os::LockGuard guard(LiveLock());
        LiveSet().Remove(this);
        retired_ = true;
        if (callsInside_ == 0) return;
    }
    // Every wait inside the handle waits on closing too, and nothing resets it.
    closingSoon_.store(true, std::memory_order_seq_cst);
    closing.Set();
    for (;;) {
        os::WaitForEventAlone(callsLeft_.Handle(), kRecheckMs);
        os::LockGuard guard(LiveLock());
        if (callsInside_ == 0) return;
    }
}

void CDeviceHandle::SetIdentity(const char* id, const CDmxIoOpenArgs& args)
{
    std::memset(identifier, 0, sizeof identifier);
    if (id != nullptr) {
        const size_t n = std::strlen(id);
        std::memcpy(identifier, id, n < sizeof identifier - 1 ? n : sizeof identifier - 1);
    }
    kind = args.kind;
    path.assign(args.path.Data(), args.path.Length());
    if (identifier[0] != '\0') {
        holder.lostHook = &CDeviceHandle::OnLost;
        holder.lostContext = this;
    }
}

void CDeviceHandle::OnLost(void* handle)
{
    auto* self = static_cast<CDeviceHandle*>(handle);
    self->context->reconnector.Watch(self);
}

void CDeviceHandle::SignalEvent(uint64_t context, LRequest* request)
{
    auto* buffer = static_cast<CHandleBuffer*>(request);
    buffer->owned.store(true, std::memory_order_release);
    if (buffer->eventSet) return;
    buffer->eventSet = true;
    reinterpret_cast<os::Event*>(context)->Set();
}

bool CDeviceHandle::OwnedWithoutWait(const CHandleBuffer& buffer) const
{
    return !closingSoon_.load(std::memory_order_seq_cst) && buffer.owned.load(std::memory_order_acquire);
}

void CDeviceHandle::ResetUnlessBack(CHandleBuffer* buffer, os::Event* event)
{
    // Completed inside the submission (a frame staged at once, a received
    // frame waiting): the event stays signalled.
    if (buffer->owned.load(std::memory_order_relaxed) || !buffer->eventSet) return;
    buffer->eventSet = false;
    event->Reset();
}

void CDeviceHandle::RequeueInput()
{
    CLibLock lock(context);
    input.owned.store(false, std::memory_order_relaxed);
    CDmxIo* engine = holder.engine;
    if (engine != nullptr) {
        // The holder made the engine with the context's dispatcher.
        engine->dispatcher->AssertSameAs(context->dispatcher);
        // Delivery completes input at once when a received frame is stored.
        engine->SubmitInput(&input);
    } else {
        holder.pendingInput.Append(&input);
    }
    ResetUnlessBack(&input, &inputReady);
}

int32_t CDeviceHandle::Write(const uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    if (bytes == nullptr && length != 0) return 0;
    // closing first: a handle whose destruction has begun takes no frame.
    if (!OwnedWithoutWait(output) && os::WaitForEither(closing.Handle(), outputFree.Handle(), timeoutMs) != 1) {
        return 0;
    }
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
    output.owned.store(false, std::memory_order_relaxed);
    CDmxIo* engine = holder.engine;
    const bool sending = engine != nullptr && engine->IsOpen();
    holder.dispatcher->AssertSameAs(context->dispatcher);  // the holder was made with the context's
    holder.RecordFrame(output.data, n, sending);
    if (sending) {
        engine->dispatcher->AssertSameAs(context->dispatcher);  // as in RequeueInput
        engine->SubmitOutput(&output);
    } else {
        // Nobody to send it to (the interface has gone): the holder keeps it
        // for the interface's return and the buffer is the application's
        // again at once.
        output.Finish();
    }
    ResetUnlessBack(&output, &outputFree);
    return 1;
}

int32_t CDeviceHandle::WaitWritable(uint32_t timeoutMs) const
{
    // The event stays as it is: a manual-reset event that only Write and the
    // output's completion change.
    if (OwnedWithoutWait(output)) return 1;
    return os::WaitForEither(closing.Handle(), outputFree.Handle(), timeoutMs) == 1 ? 1 : 0;
}

int32_t CDeviceHandle::Read(uint8_t* buffer, uint32_t length, uint32_t timeoutMs)
{
    if (buffer == nullptr && length != 0) return 0;
    if (!OwnedWithoutWait(input) && os::WaitForEither(closing.Handle(), inputReady.Handle(), timeoutMs) != 1) {
        return 0;
    }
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
    CLentTiming request;
    {
        CLibLock lock(context);
        holder.dispatcher->AssertSameAs(context->dispatcher);  // as in Write
        holder.RecordTiming(value1, value2, value3);
        holder.LendTiming(&request, value1, value2, value3);
    }
    // No lock during the pause: the worker carries the request out meanwhile.
    // A close of the handle cuts it short.
    const bool closed = os::WaitForEventAlone(closing.Handle(), kTimingPauseMs);
    {
        // Taken back whether or not it ended, from the engine it was lent to
        // (an engine that left meanwhile gave it back as it left), so no
        // engine touches the request once this frame is gone.
        CLibLock lock(context);
        holder.dispatcher->AssertSameAs(context->dispatcher);  // as in Write
        holder.WithdrawTiming(&request);
    }
    return closed ? 0 : 1;
}

int32_t DeviceWrite(CDeviceHandle* handle, const uint8_t* bytes, uint32_t length, uint32_t timeoutMs)
{
    const CHandleCall call(handle);
    return call.Handle() != nullptr ? call.Handle()->Write(bytes, length, timeoutMs) : 0;
}

int32_t DeviceWaitWritable(CDeviceHandle* handle, uint32_t timeoutMs)
{
    const CHandleCall call(handle);
    return call.Handle() != nullptr ? call.Handle()->WaitWritable(timeoutMs) : 0;
}

int32_t DeviceRead(CDeviceHandle* handle, uint8_t* buffer, uint32_t length, uint32_t timeoutMs)
{
    const CHandleCall call(handle);
    return call.Handle() != nullptr ? call.Handle()->Read(buffer, length, timeoutMs) : 0;
}

int32_t DeviceSetTiming(CDeviceHandle* handle, int32_t value1, int32_t value2, int32_t value3)
{
    const CHandleCall call(handle);
    return call.Handle() != nullptr ? call.Handle()->SetTiming(value1, value2, value3) : 0;
}
