#include "engines/dmxio_usb.h"

#include <initializer_list>
#include <new>

#include "framework/ldispatcher.h"
#include "usb/winusb_io.h"

namespace {
constexpr uint8_t kPipeInterrupt = 3;
}  // namespace

CDmxIoUsb::CDmxIoUsb(LHandler* parent, LDispatcher* dispatcherRef)
    : CDmxIo(parent, dispatcherRef), controlEvent(this, dispatcherRef)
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
    if (transport != nullptr) {
        for (CUsbRequest* read : readRequests) transport->DestroyRequest(read);
        transport->DestroyRequest(writeRequest);
        transport->DestroyRequest(controlRequest);
        delete transport;
        transport = nullptr;
    }
    dispatcher->Enter();
    for (LQueue* queue : {&queryQueue, &timingQueue}) {
        while (LLink* link = queue->PopFront()) {
            auto* request = static_cast<CDmxTimingRequest*>(link);
            request->complete(request->context, request, 1);
        }
    }
    dispatcher->Leave();
}

LMessage CDmxIoUsb::Route(const LMessage& message)
{
    if (message.sender == &controlEvent && message.Is(kLAsyncEvent_Note)) {
        FinishControl();
        return LMessage::Consumed();
    }
    return CDmxIo::Route(message);
}

int32_t CDmxIoUsb::Open(const CDmxIoOpenArgs& args)
{
    if (transport == nullptr || controlRequest == nullptr || writeRequest == nullptr) return 1;
    for (CUsbRequest* read : readRequests) {
        if (read == nullptr) return 1;
    }
    const int r = transport->Open(args.path.Data());
    if (r == kUsbOpenAccessDenied) return 2;
    if (r != kUsbOpenOk) return 1;
    if (!transport->FindPipe(kPipeInterrupt, true, 0, &inPipe, &inIndex) ||
        !transport->FindPipe(kPipeInterrupt, false, 0, &outPipe, &outIndex)) {
        transport->Close();
        return 1;
    }
    readsDone = 0;
    readsIssued = 0;
    decoder = DecoderState{};
    open = true;
    sending = false;
    dispatcher->Enter();
    DeliverInput();
    PumpOutput();
    dispatcher->Leave();
    return 0;
}

void CDmxIoUsb::CloseDevice()
{
    if (transport != nullptr) transport->Close();
}

void CDmxIoUsb::SendFrame(uint32_t length)
{
    const size_t n = EncodePacketStream(transmitBuffer, length, packetBuffer);
    transport->WritePipe(writeRequest, outPipe, packetBuffer, static_cast<uint32_t>(n),
                         reinterpret_cast<uint64_t>(this), &CDmxIoUsb::OnWriteDone);
}

void CDmxIoUsb::OnWriteDone(uint64_t context, LRequest* request)
{
    auto* self = reinterpret_cast<CDmxIoUsb*>(context);
    self->sending = false;
    if (static_cast<CUsbRequest*>(request)->status != kUsbStatusOk) self->NoteClose();
    // Also after a failure: a frame already queued behind the failed one is
    // sent (or fails) in its turn instead of waiting for ever.
    self->PumpOutput();
}
