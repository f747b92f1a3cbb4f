#include "engines/dmxio.h"

#include <cstring>

#include "os/os_thread.h"

void CDmxIoCounters::Sent()
{
    Bump(framesSent);
    Stamp(lastSentMs, os::NowMs());
}

void CDmxIoCounters::Received()
{
    Bump(framesReceived);
    Stamp(lastReceivedMs, os::NowMs());
}

CDmxIo::CDmxIo(LHandler* parent, LDispatcher* dispatcherRef)
    : LHandler(parent), dispatcher(dispatcherRef), closeEvent(this, dispatcherRef)
{
}

CDmxIo::~CDmxIo()
{
    // The derived destructor has closed the engine (see the destruction
    // protocol in the header). One that did not can no longer release its
    // device from here; its state is still ended, so that its output requests
    // complete and no close notice outlives it.
    if (open) {
        EndOpenState();
        closeEvent.Cancel();
    }
    {
        LDispatcherLock lock(dispatcher);
        CompleteAll(inputQueue);
    }
    // The members go in reverse order: the listeners (their cursors unlinked),
    // the two queues (empty by now), closeEvent (whose "LHandler_Destructing"
    // passes through Route to the parent), then the handler part, which tells
    // the parent that the engine is gone.
}

LMessage CDmxIo::Route(const LMessage& message)
{
    if (message.sender == &closeEvent && message.Is(kLAsyncEvent_Note)) {
        // A failure noted before the close means nothing once the engine is closed.
        if (!open) return LMessage::Consumed();
        return Own(kCDmxIo_Close);
    }
    return LHandler::Route(message);
}

void CDmxIo::SubmitQuery(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete)
{
    CompleteTiming(complete, context, request, TransferStatus::GeneralFailure);
}

void CDmxIo::WithdrawQuery(CDmxTimingRequest*) {}

void CDmxIo::SubmitTiming(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete, int32_t, int32_t,
                          int32_t)
{
    CompleteTiming(complete, context, request, TransferStatus::GeneralFailure);
}

void CDmxIo::WithdrawTiming(CDmxTimingRequest*) {}

void CDmxIo::EndOpenState()
{
    LDispatcherLock lock(dispatcher);
    open = false;
    CompleteAll(outputQueue);
}

void CDmxIo::Close()
{
    if (!open) return;
    EndOpenState();
    // Without the lock: releasing the device waits for completions that the
    // worker runs under it.
    CloseDevice();
    // A failure noted before the close must not produce "CDmxIo_Close" afterwards.
    closeEvent.Cancel();
}

void CDmxIo::SubmitOutput(CDmxFrameRequest* request)
{
    outputQueue.Append(request);
    PumpOutput();
}

void CDmxIo::SubmitInput(CDmxFrameRequest* request)
{
    inputQueue.Append(request);
    DeliverInput();
}

void CDmxIo::TakeInput(LQueue* into)
{
    while (LLink* link = inputQueue.PopFront()) into->Append(link);
}

void CDmxIo::StageFrame(const uint8_t* frame, uint32_t length) { std::memcpy(transmitBuffer, frame, length); }

void CDmxIo::PumpOutput()
{
    if (!open || sending) return;
    auto* request = static_cast<CDmxFrameRequest*>(outputQueue.PopFront());
    if (request == nullptr) return;
    const uint32_t n = request->length < kDmxFrameSize ? request->length : kDmxFrameSize;
    StageFrame(request->data, n);
    sending = true;
    // A transmission that ends at once pumps the next frame from in here,
    // before this request completes.
    SendFrame(n);
    request->Finish();
}

void CDmxIo::DeliverInput()
{
    while (!inputQueue.IsEmpty() && framesRead != framesWritten) {
        auto* request = static_cast<CDmxFrameRequest*>(inputQueue.PopFront());
        const uint32_t k = framesRead & 1u;
        const uint32_t length = frameLength[k];
        if (listeners.count != 0 && !listeners.Notify(frames[k][0], length - 1u)) {
            // A listener destroyed this engine. The popped request was no longer
            // queued for the destructor to complete, so it completes here, as the
            // destructor completes the others: unchanged.
            request->Finish();
            return;
        }
        uint32_t n = length < 1u ? 1u : length;
        if (n > kDmxFrameSize) n = kDmxFrameSize;
        request->length = n;
        std::memcpy(request->data, frames[k], n);
        ++framesRead;
        request->Finish();
    }
    // Also when nothing was delivered: this is how input is restarted and topped up.
    if (open) StartInput();
}

void CDmxIo::AddListener(void* context, LFrameListener function)
{
    LDispatcherLock lock(dispatcher);
    listeners.AddOnce(context, function);
}

void CDmxIo::NoteClose()
{
    closeEvent.Dispatcher()->AssertSameAs(dispatcher);
    if (open) closeEvent.Note();
}

void CDmxIo::EndForGood()
{
    ended = true;
    NoteClose();
}

void CDmxIo::ApplyOverrunRule()
{
    if (static_cast<uint8_t>(framesWritten - framesRead) == 2) {
        ++framesRead;
        CDmxIoCounters::Bump(counters->framesOverwritten);
    }
}

uint8_t* CDmxIo::ReceiveBuffer()
{
    ApplyOverrunRule();
    return frames[framesWritten & 1u];
}

void CDmxIo::StoreReceivedFrame(uint32_t length)
{
    if (length == 0) {
        // Only the file engine produces these (a read that returned no bytes).
        // An empty frame has no start code, so it is no frame: it is dropped
        // here rather than handed out as a one-byte frame of stale data with a
        // slot count of 0xFFFFFFFF. Delivery still runs, because it is what
        // restarts the engine's input.
        DeliverInput();
        return;
    }
    const uint32_t k = framesWritten & 1u;
    frameLength[k] = static_cast<uint16_t>(length < kDmxFrameSize ? length : kDmxFrameSize);
    ++framesWritten;
    counters->Received();
    DeliverInput();
    // With no request waiting, the frame before this one is dropped now, so a
    // request queued later receives the newest frame.
    ApplyOverrunRule();
}
