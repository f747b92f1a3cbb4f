// The USB transport interface: a device opened by path, its pipes, and queued
// pipe and control transfers whose completion functions run in submission
// order within each queue.
#pragma once
#include <cstdint>

#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"
#include "framework/lrequest.h"
#include "os/os_result.h"
#include "usb/usb_request.h"
#include "usb/usb_setup_packet.h"

class LDispatcher;

class CUsbIo : public LHandler {
public:
    // parent: the engine that owns the transport.
    CUsbIo(LHandler* parent, LDispatcher* dispatcher);
    // Unlinks whatever the queues still hold, without completing it.
    ~CUsbIo() override;

    virtual bool IsOpen() const = 0;
    // Ok also when already open; NotPresent also when the system has no USB access.
    virtual OpenResult Open(const char* path) = 0;
    // Ends the transfers in progress and returns once every queue is empty,
    // their completion functions having run on the worker. Call it without
    // the dispatcher lock and never on the worker thread.
    virtual void Close() = 0;
    // Null when memory or an event is short.
    virtual CUsbRequest* CreateRequest() = 0;
    // Null is ignored. The request must not be in progress.
    virtual void DestroyRequest(CUsbRequest* request);
    // Finds the skip-th pipe (from 0) of the type and direction on alternate
    // setting 0 and sets its policies; both outputs receive its pipe id,
    // which is its endpoint address. Outputs untouched when none matches.
    virtual bool FindPipe(uint8_t type, bool in, uint8_t skip, uint8_t* pipeId, uint8_t* endpoint) = 0;
    // Submissions, dispatcher lock held. The completion function runs exactly
    // once per submission, possibly before the call returns, in submission
    // order within the queue of the operation.
    virtual void ReadPipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                          LCompletion complete) VEXA_REQUIRES(dispatcher) = 0;
    virtual void WritePipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                           LCompletion complete) VEXA_REQUIRES(dispatcher) = 0;
    virtual void ControlTransfer(CUsbRequest* request, const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length,
                                 uint64_t context, LCompletion complete) VEXA_REQUIRES(dispatcher) = 0;
    virtual void AbortPipe(uint8_t pipeId) = 0;
    // 0 with bcdDevice in *release; 1 when closed or unreadable (output untouched).
    virtual int GetDeviceRelease(uint32_t* release) = 0;

    LDispatcher* const dispatcher;
    LQueue readQueue VEXA_GUARDED_BY(dispatcher);
    LQueue writeQueue VEXA_GUARDED_BY(dispatcher);
    LQueue controlQueue VEXA_GUARDED_BY(dispatcher);
};
