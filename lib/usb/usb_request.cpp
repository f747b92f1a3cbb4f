#include "usb/usb_request.h"

#include "framework/ldispatcher.h"

CUsbRequest::CUsbRequest(LHandler* transport, LDispatcher* dispatcher) : signal(transport, dispatcher) {}

// The signal disarms itself; the event closes with the request. An end
// still queued is withdrawn under the lock the worker serves ends under.
CUsbRequest::~CUsbRequest()
{
    os::EndQueue* ends = overlapped.queue;
    if (ends == nullptr) return;
    LDispatcherLock lock(signal.Dispatcher());
    ends->Withdraw(&overlapped.end);
}

bool CUsbRequest::Poll()
{
    if (done) return true;
    uint32_t count = 0;
    os::UsbResult result = os::UsbResult::Failure;
    if (pending) {
        result = ops->collect(file, &overlapped, &count);
        // A record with an end queue is queued when it ends: nothing to reset.
        if (result == os::UsbResult::Pending && overlapped.queue != nullptr) return false;
        if (result == os::UsbResult::Pending) {
            // The event may carry the late signal of this record's previous
            // transfer (its completer marked it finished and was held up
            // before signalling). Left set it would fire again at once and
            // keep the worker spinning; reset, and the record looked at again,
            // it wakes the worker once. A completion marked after the reset
            // signals the event afresh.
            event.Reset();
            result = ops->collect(file, &overlapped, &count);
            if (result == os::UsbResult::Pending) return false;
        }
    }
    // Poll and Arm run only while the transport services its queues, under
    // the lock of the dispatcher the signal was made with.
    signal.Dispatcher()->AssertHeld();
    signal.Disarm();
    pending = false;
    switch (result) {
    case os::UsbResult::Success:
        transferred = count;
        status = TransferStatus::Ok;
        break;
    case os::UsbResult::GeneralFailure:
        transferred = 0;
        status = TransferStatus::GeneralFailure;
        break;
    default:
        transferred = 0;
        status = TransferStatus::Failed;
        break;
    }
    done = true;
    return true;
}

void CUsbRequest::Arm()
{
    // Its end is queued for the worker, which then fires the signal.
    if (overlapped.queue != nullptr) return;
    // As in Poll: the transport's queue service holds the lock.
    signal.Dispatcher()->AssertHeld();
    signal.Arm(event.Handle());
}
