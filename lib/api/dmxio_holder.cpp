#include "api/dmxio_holder.h"

#include <cstring>
#include <new>

#include "engines/dmxio_file.h"
#include "engines/dmxio_usb.h"

CDmxIo* CreateEngine(uint32_t kind, LHandler* parent, LDispatcher* dispatcher)
{
    if (kind == kDmxIoKindUsb) return new (std::nothrow) CDmxIoUsb(parent, dispatcher);
    return new (std::nothrow) CDmxIoFile(parent, dispatcher);
}

CDmxIoH::CDmxIoH(LDispatcher* dispatcherRef) : LHandler(nullptr), dispatcher(dispatcherRef) {}

CDmxIoH::~CDmxIoH()
{
    DropEngine();
    // The members go next: the listeners (their cursors unlinked), then
    // pendingInput, whose requests are unlinked without being completed; then
    // the handler part, whose "LHandler_Destructing" has no parent to reach.
}

void CDmxIoH::DropEngine()
{
    CDmxIo* old = nullptr;
    {
        // Cleared first, under the lock: from here on the worker routes the
        // engine's last messages as anybody's, and no call reaches the engine
        // through the holder while it closes.
        LDispatcherLock lock(dispatcher);
        old = Detach();
    }
    if (old == nullptr) return;
    // Without the lock: releasing the device waits for completions that the
    // worker runs under it.
    old->Close();
    delete old;
}

OpenResult CDmxIoH::Open(const CDmxIoOpenArgs& args)
{
    {
        LDispatcherLock lock(dispatcher);
        if (engine != nullptr && engine->IsOpen()) return OpenResult::Ok;
    }
    // A closed engine is never opened again; a new one takes its place.
    DropEngine();

    OpenResult result = OpenResult::Failed;
    CDmxIo* fresh = OpenFresh(args, &result);
    if (fresh == nullptr) return result;

    LDispatcherLock lock(dispatcher);
    fresh->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher just above
    Adopt(fresh);
    return OpenResult::Ok;
}

void CDmxIoH::Adopt(CDmxIo* fresh)
{
    fresh->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher
    while (LLink* link = pendingInput.PopFront()) fresh->SubmitInput(static_cast<CDmxFrameRequest*>(link));
    fresh->AddListener(this, &CDmxIoH::OnFrameReceived);
    // Only now, under the lock, does the engine become visible to the handle's calls.
    engine = fresh;
    lost_.store(false, std::memory_order_relaxed);
    ended_.store(false, std::memory_order_relaxed);
}

CDmxIo* CDmxIoH::Detach()
{
    CDmxIo* old = engine;
    engine = nullptr;
    // Each lent request lives in a timing call's frame, while the engine is
    // closed and deleted after this without the lock: its transfer may end
    // long after that call has returned.
    while (CLentTiming* request = lent_) {
        lent_ = request->nextLent;
        request->nextLent = nullptr;
        if (old == nullptr) continue;
        old->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher
        old->WithdrawTiming(request);
    }
    return old;
}

LMessage CDmxIoH::Route(const LMessage& message)
{
    if (engine != nullptr && message.sender == engine && message.Is(kCDmxIo_Close)) {
        // Routed by the worker's pass, which holds the lock.
        dispatcher->AssertHeld();
        engine->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher
        if (engine->HasEnded()) ended_.store(true, std::memory_order_relaxed);
        lost_.store(true, std::memory_order_relaxed);
        if (lostHook != nullptr) lostHook(lostContext);
        return Own(kCDmxIoH_Close);
    }
    return LHandler::Route(message);
}

bool CDmxIoH::TakeLost() { return lost_.exchange(false, std::memory_order_relaxed); }

void CDmxIoH::Disconnect()
{
    CDmxIo* old = nullptr;
    {
        LDispatcherLock lock(dispatcher);
        old = Detach();
        if (old != nullptr) {
            old->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher
            // Kept rather than completed by the engine's deletion: a read
            // waiting for a frame goes on waiting for the next engine's.
            old->TakeInput(&pendingInput);
        }
        lost_.store(false, std::memory_order_relaxed);
        ended_.store(false, std::memory_order_relaxed);
    }
    if (old != nullptr) {
        old->Close();
        delete old;
    }
    // Only now: a handle that says it is disconnected no longer holds the
    // device in any way.
    linkState_.store(kDisconnected, std::memory_order_relaxed);
}

CDmxIo* CDmxIoH::OpenFresh(const CDmxIoOpenArgs& args, OpenResult* result)
{
    CDmxIo* fresh = CreateEngine(args.kind, this, dispatcher);
    if (fresh == nullptr) return nullptr;
    fresh->counters = &counters;
    *result = fresh->Open(args);
    if (*result != OpenResult::Ok) {
        delete fresh;
        return nullptr;
    }
    return fresh;
}

OpenResult CDmxIoH::Reopen(const CDmxIoOpenArgs& args)
{
    OpenResult result = OpenResult::Failed;
    CDmxIo* fresh = OpenFresh(args, &result);
    if (fresh == nullptr) return result;
    LDispatcherLock lock(dispatcher);
    fresh->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher just above
    // The timing values first, as after an open by the application; then the
    // latest frame, ahead of any frame written from now on.
    if (haveTiming_) {
        fresh->SubmitTiming(&timingAgain_, nullptr, &CDmxIoH::IgnoreTimingEnd, timing_[0], timing_[1], timing_[2]);
    }
    if (latestLength_ != 0) {
        std::memcpy(frameAgain_.data, latest_, latestLength_);
        frameAgain_.length = latestLength_;
        fresh->SubmitOutput(&frameAgain_);
        latestUnsent_ = false;
    }
    Adopt(fresh);
    CDmxIoCounters::Bump(counters.reconnections);
    linkState_.store(kRunning, std::memory_order_relaxed);
    return OpenResult::Ok;
}

void CDmxIoH::RecordFrame(const uint8_t* data, uint32_t length, bool sending)
{
    if (length > kDmxFrameSize) length = kDmxFrameSize;
    CDmxIoCounters::Bump(counters.framesWritten);
    if (latestUnsent_) CDmxIoCounters::Bump(counters.framesReplaced);
    std::memcpy(latest_, data, length);
    latestLength_ = length;
    latestUnsent_ = !sending;
}

void CDmxIoH::RecordTiming(int32_t value1, int32_t value2, int32_t value3)
{
    timing_[0] = value1;
    timing_[1] = value2;
    timing_[2] = value3;
    haveTiming_ = true;
}

void CDmxIoH::LendTiming(CLentTiming* request, int32_t value1, int32_t value2, int32_t value3)
{
    if (engine == nullptr) return;
    engine->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher
    request->nextLent = lent_;
    lent_ = request;
    engine->SubmitTiming(request, nullptr, &CDmxIoH::IgnoreTimingEnd, value1, value2, value3);
}

void CDmxIoH::WithdrawTiming(CLentTiming* request)
{
    for (CLentTiming** at = &lent_; *at != nullptr; at = &(*at)->nextLent) {
        if (*at != request) continue;
        *at = request->nextLent;
        request->nextLent = nullptr;
        // Still lent, so still the current engine's.
        engine->dispatcher->AssertSameAs(dispatcher);  // as in LendTiming
        engine->WithdrawTiming(request);
        return;
    }
}

void CDmxIoH::AddListener(void* context, LFrameListener function)
{
    LDispatcherLock lock(dispatcher);
    listeners.AddOnce(context, function);
}

void CDmxIoH::OnFrameReceived(void* context, uint8_t startCode, uint32_t slotCount)
{
    auto* holder = static_cast<CDmxIoH*>(context);
    // A listener that destroys the list ends the walk inside Notify; nothing
    // of the holder is touched after it.
    if (holder->listeners.count != 0) holder->listeners.Notify(startCode, slotCount);
}
