// The engine of interfaces driven through USB pipes: frames leave as 64-byte
// packet streams on the interrupt OUT pipe, sixteen reads stay outstanding on
// the interrupt IN pipe and their packets are decoded into frames, and the
// timing values travel in vendor control requests, one at a time.
//
// Input goes on for as long as the engine is open: a refill that a failed
// read cut short with no read left outstanding (nothing whose end would start
// the next refill) is tried again after kReadRetryMs, so a burst of failures
// on a device that stays never ends input, and a device that has gone costs a
// bounded number of attempts a second until its holder closes the engine.
#pragma once
#include <cstdint>

#include "engines/dmxio.h"
#include "engines/packet_decoder.h"
#include "engines/packet_stream.h"
#include "framework/lasyncevent.h"
#include "usb/usb_io.h"

class CDmxIoUsb : public CDmxIo, private FramePublisher {
public:
    static constexpr uint32_t kReads = 16;
    static constexpr int32_t kReadRetryMs = 20;

    CDmxIoUsb(LHandler* parent, LDispatcher* dispatcher);
    // Closes (releasing the transport, whose outstanding transfers end first),
    // finishes a control transfer whose note is still pending (before its
    // request and the transport go), completes the control requests still
    // queued with Failed, then lets the base complete the input requests.
    ~CDmxIoUsb() override;

    // controlEvent's note finishes the control transfer in progress; the
    // expiry of readRetry refills the reads.
    LMessage Route(const LMessage& message) override;

    // Ok, Failed (also: no interrupt IN or OUT pipe, or no device at the
    // path) or AccessDenied.
    OpenResult Open(const CDmxIoOpenArgs& args) override;
    void CloseDevice() override;
    // Lays the frame out as its packet stream in packetBuffer.
    void StageFrame(const uint8_t* frame, uint32_t length) VEXA_REQUIRES(dispatcher) override;
    // Writes the stream StageFrame laid out.
    void SendFrame(uint32_t length) VEXA_REQUIRES(dispatcher) override;
    void StartInput() VEXA_REQUIRES(dispatcher) override;

    void SubmitQuery(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete)
        VEXA_REQUIRES(dispatcher) override;
    void WithdrawQuery(CDmxTimingRequest* request) VEXA_REQUIRES(dispatcher) override;
    void SubmitTiming(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete, int32_t value1,
                      int32_t value2, int32_t value3) VEXA_REQUIRES(dispatcher) override;
    void WithdrawTiming(CDmxTimingRequest* request) VEXA_REQUIRES(dispatcher) override;

    CUsbIo* transport = nullptr;
    CUsbRequest* writeRequest = nullptr;
    CUsbRequest* controlRequest = nullptr;
    uint16_t readMask = kReads - 1;
    uint16_t readsDone = 0;    // reads consumed by the decoder
    uint16_t readsIssued = 0;  // reads started
    LAsyncEvent controlEvent;
    LAsyncTimer readRetry;  // queued while a refill waits to be tried again
    LQueue queryQueue;      // of CDmxTimingRequest
    LQueue timingQueue;     // of CDmxTimingRequest
    CDmxTimingRequest* currentControl = nullptr;
    DecoderState decoder;
    uint8_t outPipe = 0;
    uint8_t inPipe = 0;
    uint8_t outIndex = 0;  // wIndex of the timing request: the OUT endpoint
    uint8_t inIndex = 0;   // wIndex of the query request: the IN endpoint
    bool controlBusy = false;
    bool expectAnswer = false;
    bool decoding = false;
    bool startingInput = false;  // StartInput is issuing reads
    bool readFailed = false;     // a read failed while StartInput was issuing
    uint8_t answerBuffer[6];
    uint8_t timingBuffer[4];
    CUsbRequest* readRequests[kReads] = {};
    uint8_t readBuffers[kReads][kPacketSize];
    uint8_t packetBuffer[kMaxStream];
    uint32_t streamLength = 0;  // bytes of packetBuffer the next write sends

private:
    static void OnWriteDone(uint64_t context, LRequest* request);
    static void OnReadDone(uint64_t context, LRequest* request);
    static void OnControlDone(uint64_t context, LRequest* request);

    void Decode() VEXA_REQUIRES(dispatcher);
    uint8_t* Publish(uint32_t length) override;

    void StartTiming() VEXA_REQUIRES(dispatcher);
    void StartQuery() VEXA_REQUIRES(dispatcher);
    void StartControl(const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length, bool answer);
    void FinishControl() VEXA_REQUIRES(dispatcher);
};
