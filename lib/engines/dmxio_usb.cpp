#include "engines/dmxio_usb.h"

#include <initializer_list>
#include <new>

#include "framework/ldispatcher.h"
#include "os/os_usb.h"
#include "usb/winusb_io.h"

CDmxIoUsb::CDmxIoUsb(LHandler* parent, LDispatcher* dispatcherRef)
    : CDmxIo(parent, dispatcherRef), controlEvent(this, dispatcherRef), readRetry(this)
{
    transport = new (std::nothrow) CWinUsbIo(this, dispatcherRef);
    if (transport == nullptr) return;
    controlRequest = transport->CreateRequest();
    writeRequest = transport->CreateRequest();
    for (CUsbRequest*& read : readRequests) read = transport->CreateRequest();
}

CDmxIoUsb::~CDmxIoUsb()
{
    Close();
    {
        // A transfer that ended inside its submit may still have its note on
        // the way. It is withdrawn and the transfer finished here, while its
        // request and the transport are still there: the worker must not
        // deliver it once they are gone.
        LDispatcherLock lock(dispatcher);
        if (controlEvent.IsPending()) {
            controlEvent.Cancel();
            FinishControl();
        }
    }
    if (transport != nullptr) {
        for (CUsbRequest* read : readRequests) transport->DestroyRequest(read);
        transport->DestroyRequest(writeRequest);
        transport->DestroyRequest(controlRequest);
        delete transport;
        transport = nullptr;
    }
    LDispatcherLock lock(dispatcher);
    for (LQueue* queue : {&queryQueue, &timingQueue}) {
        while (LLink* link = queue->PopFront()) {
            auto* request = static_cast<CDmxTimingRequest*>(link);
            CompleteTiming(request->complete, request->context, request, TransferStatus::Failed);
        }
    }
}

LMessage CDmxIoUsb::Route(const LMessage& message)
{
    if (message.sender == &controlEvent && message.Is(kLAsyncEvent_Note)) {
        // A note is delivered only by the worker's pass, which holds the lock.
        dispatcher->AssertHeld();
        FinishControl();
        return LMessage::Consumed();
    }
    if (message.sender == &readRetry && message.Is(kLAsyncTimer_Expire)) {
        dispatcher->AssertHeld();  // timers expire in the worker's pass too
        if (open) StartInput();
        return LMessage::Consumed();
    }
    return CDmxIo::Route(message);
}

OpenResult CDmxIoUsb::Open(const CDmxIoOpenArgs& args)
{
    if (transport == nullptr || controlRequest == nullptr || writeRequest == nullptr) return OpenResult::Failed;
    for (CUsbRequest* read : readRequests) {
        if (read == nullptr) return OpenResult::Failed;
    }
    const OpenResult r = transport->Open(args.path.Data());
    if (r == OpenResult::AccessDenied) return r;
    // A device that is not present has simply failed to open, as far as the
    // engine's owner is concerned.
    if (r != OpenResult::Ok) return OpenResult::Failed;
    if (!transport->FindPipe(os::kUsbPipeInterrupt, true, 0, &inPipe, &inIndex) ||
        !transport->FindPipe(os::kUsbPipeInterrupt, false, 0, &outPipe, &outIndex)) {
        transport->Close();
        return OpenResult::Failed;
    }
    readsDone = 0;
    readsIssued = 0;
    decoder = DecoderState{};
    open = true;
    sending = false;
    LDispatcherLock lock(dispatcher);
    DeliverInput();
    PumpOutput();
    return OpenResult::Ok;
}

void CDmxIoUsb::CloseDevice()
{
    {
        // A closed engine starts no reads.
        LDispatcherLock lock(dispatcher);
        dispatcher->TimerQueue().Remove(&readRetry);
    }
    if (transport != nullptr) transport->Close();
}

void CDmxIoUsb::StageFrame(const uint8_t* frame, uint32_t length)
{
    // Laid out straight from the request: the frame needs no copy of its own,
    // because the stream is all that is transmitted.
    streamLength = static_cast<uint32_t>(EncodePacketStream(frame, length, packetBuffer));
}

void CDmxIoUsb::SendFrame(uint32_t)
{
    transport->dispatcher->AssertSameAs(dispatcher);  // made with this engine's dispatcher
    transport->WritePipe(writeRequest, outPipe, packetBuffer, streamLength, reinterpret_cast<uint64_t>(this),
                         &CDmxIoUsb::OnWriteDone);
}

void CDmxIoUsb::OnWriteDone(uint64_t context, LRequest* request)
{
    auto* self = reinterpret_cast<CDmxIoUsb*>(context);
    // Completions run under the lock: in the worker's pass, or inside the
    // submitting call, which holds it.
    self->dispatcher->AssertHeld();
    self->sending = false;
    if (static_cast<CUsbRequest*>(request)->status == TransferStatus::Ok) {
        self->counters->Sent();
    } else {
        CDmxIoCounters::Bump(self->counters->writesFailed);
        self->NoteClose();
    }
    // Also after a failure: a frame already queued behind the failed one is
    // sent (or fails) in its turn instead of waiting for ever.
    self->PumpOutput();
}
