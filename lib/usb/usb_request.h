// One reusable transfer request of the USB transport. It is made once, with
// its event and signal, and carries every later transfer, so nothing is
// allocated per transfer.
#pragma once
#include <cstdint>

#include "framework/lasyncsignal.h"
#include "framework/lrequest.h"
#include "os/os_result.h"
#include "os/os_sync.h"
#include "os/os_usb.h"

class LDispatcher;

class CUsbRequest : public LPolledRequest {
public:
    // transport: the parent of the request's signal, which tells it when the
    // transfer has ended.
    CUsbRequest(LHandler* transport, LDispatcher* dispatcher);
    ~CUsbRequest() override;

    // Dispatcher lock held. True once the result is final; collects it from
    // the system the first time the transfer is seen ended.
    bool Poll() override;
    // Dispatcher lock held. Has the worker wait for the request's event.
    void Arm() override;

    uint8_t* buffer = nullptr;
    // The length asked for at submission; the bytes moved once done.
    uint32_t transferred = 0;
    // Valid once done.
    TransferStatus status = TransferStatus::Ok;
    bool done = false;
    LAsyncSignal signal;
    os::UsbOverlapped overlapped{};
    // A started transfer whose result has not been collected.
    bool pending = false;
    // Copied when the transfer starts, to collect its result with.
    os::UsbHandle file = 0;
    const os::UsbOps* ops = nullptr;
    // Manual reset; signalled when the transfer ends.
    os::Event event;
};
