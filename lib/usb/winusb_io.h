// The USB transport over the operations bound by CWinUsbApi.
#pragma once
#include <cstdint>

#include "os/os_sync.h"
#include "usb/usb_io.h"
#include "usb/winusb_api.h"

class CWinUsbIo : public CUsbIo {
public:
    CWinUsbIo(LHandler* parent, LDispatcher* dispatcher);
    // Closes (waiting as Close does), then releases the binding.
    ~CWinUsbIo() override;

    // "LAsyncSignal_X" from any request: services the queues and is consumed.
    LMessage Route(const LMessage& message) override;

    bool IsOpen() const override { return api.interfaceHandle != 0; }
    OpenResult Open(const char* path) override;
    void Close() override;
    CUsbRequest* CreateRequest() override;
    bool FindPipe(uint8_t type, bool in, uint8_t skip, uint8_t* pipeId, uint8_t* endpoint) override;
    void ReadPipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                  LCompletion complete) VEXA_REQUIRES(dispatcher) override;
    void WritePipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                   LCompletion complete) VEXA_REQUIRES(dispatcher) override;
    void ControlTransfer(CUsbRequest* request, const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length,
                         uint64_t context, LCompletion complete) VEXA_REQUIRES(dispatcher) override;
    void AbortPipe(uint8_t pipeId) override;
    int GetDeviceRelease(uint32_t* release) override;

    CWinUsbApi api;

private:
    enum class Kind { Read, Write, Control };

    void Submit(Kind kind, LQueue& queue, CUsbRequest* request, uint8_t pipeId, const UsbSetupPacket* setup,
                uint8_t* buffer, uint32_t length, uint64_t context, LCompletion complete) VEXA_REQUIRES(dispatcher);
    // Completes the finished requests at the head of each queue, in
    // submission order, and arms the first unfinished one of each.
    void ServiceQueues() VEXA_REQUIRES(dispatcher);
    bool QueuesEmpty() const VEXA_REQUIRES(dispatcher)
    {
        return readQueue.IsEmpty() && writeQueue.IsEmpty() && controlQueue.IsEmpty();
    }
    // Keeps `idle_` signalled exactly while every queue is empty.
    void UpdateIdle() VEXA_REQUIRES(dispatcher);

    // What Close waits on, without the lock, for the worker to complete the
    // last transfer that closing the device ended.
    os::Event idle_;
    bool idleSignalled_ = false;
};
