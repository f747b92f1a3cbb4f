// Control requests of the USB engine: timing values out, a query of three
// values in, one transfer at a time, timing first. The end of every transfer
// reaches the engine as the note of controlEvent, so a requester's completion
// always runs on the worker, never inside a submit.
#include "engines/dmxio_usb.h"

#include "framework/ldispatcher.h"

namespace {
constexpr uint8_t kTimingRequestType = 0x42;  // host to device, vendor, endpoint
constexpr uint8_t kTimingRequest = 0x03;
constexpr uint8_t kQueryRequestType = 0xC2;  // device to host, vendor, endpoint
constexpr uint8_t kQueryRequest = 0x00;
}  // namespace

void CDmxIoUsb::SubmitTiming(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete, int32_t value1,
                             int32_t value2, int32_t value3)
{
    request->value1 = value1;
    request->value2 = value2;
    request->value3 = value3;
    request->context = context;
    request->complete = complete;
    timingQueue.Append(request);
    StartTiming();
}

void CDmxIoUsb::SubmitQuery(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete)
{
    request->context = context;
    request->complete = complete;
    queryQueue.Append(request);
    StartQuery();
}

void CDmxIoUsb::WithdrawTiming(CDmxTimingRequest* request)
{
    if (request == nullptr) return;
    timingQueue.Remove(request);
    // The transfer goes on; FinishControl then completes nobody.
    if (request == currentControl) currentControl = nullptr;
}

void CDmxIoUsb::WithdrawQuery(CDmxTimingRequest* request)
{
    if (request == nullptr) return;
    queryQueue.Remove(request);
    if (request == currentControl) currentControl = nullptr;
}

void CDmxIoUsb::StartTiming()
{
    if (controlBusy || !open || timingQueue.IsEmpty()) return;
    auto* request = static_cast<CDmxTimingRequest*>(timingQueue.PopFront());
    timingBuffer[0] = static_cast<uint8_t>(request->value1);
    timingBuffer[1] = static_cast<uint8_t>(request->value2);
    timingBuffer[2] = static_cast<uint8_t>(request->value3);
    timingBuffer[3] = 0;
    currentControl = request;
    StartControl(UsbSetupPacket{kTimingRequestType, kTimingRequest, 0, outIndex, 4}, timingBuffer, 4, false);
}

void CDmxIoUsb::StartQuery()
{
    if (controlBusy || !open || queryQueue.IsEmpty()) return;
    currentControl = static_cast<CDmxTimingRequest*>(queryQueue.PopFront());
    StartControl(UsbSetupPacket{kQueryRequestType, kQueryRequest, 0, inIndex, 6}, answerBuffer, 6, true);
}

void CDmxIoUsb::StartControl(const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length, bool answer)
{
    LDispatcherLock lock(dispatcher);
    transport->dispatcher->AssertSameAs(dispatcher);  // made with this engine's dispatcher
    controlBusy = true;
    expectAnswer = answer;
    transport->ControlTransfer(controlRequest, setup, buffer, length, reinterpret_cast<uint64_t>(this),
                               &CDmxIoUsb::OnControlDone);
}

void CDmxIoUsb::OnControlDone(uint64_t context, LRequest*)
{
    // The pipe stays busy until the note arrives, also when the transfer
    // ended inside ControlTransfer.
    auto* self = reinterpret_cast<CDmxIoUsb*>(context);
    // Completions run under the lock: in the worker's pass, or inside the
    // submitting call, which holds it. The event was made with the engine's dispatcher.
    self->dispatcher->AssertHeld();
    self->controlEvent.Dispatcher()->AssertSameAs(self->dispatcher);
    self->controlEvent.Note();
}

void CDmxIoUsb::FinishControl()
{
    if (CDmxTimingRequest* request = currentControl) {
        const TransferStatus status = controlRequest->status;
        if (status == TransferStatus::Ok && expectAnswer) {
            // Bytes the device did not send keep their previous content.
            request->value1 = answerBuffer[0] | (answerBuffer[1] << 8);
            request->value2 = answerBuffer[2] | (answerBuffer[3] << 8);
            request->value3 = answerBuffer[4] | (answerBuffer[5] << 8);
        }
        currentControl = nullptr;
        CompleteTiming(request->complete, request->context, request, status);
    }
    controlBusy = false;
    StartTiming();
    StartQuery();
}
