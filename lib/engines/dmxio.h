// The engine base: everything about one open DMX512 interface that does not
// depend on how the interface is reached. It queues output frames and hands
// them one at a time to the derived engine's transmission, keeps the last
// received frames in a double buffer and hands them to queued input requests,
// tells listeners about every delivered frame, and turns a failed transfer
// into "CDmxIo_Close" for its parent, the engine holder.
//
// The engine has no lock of its own: the dispatcher lock guards all of its
// state. Every operation runs with that lock held, except Open, Close and the
// destructor (which take it only around their changes of state, because
// releasing a device waits for completions that the worker runs under the
// lock) and AddListener, which takes it itself. The lock is recursive, so
// completions, listeners and SendFrame may call back into the engine.
//
// Destruction protocol. Only a derived engine can release its device, and a
// base destructor can no longer reach the derived part. So every derived
// engine's destructor calls Close() as its first step, while CloseDevice still
// reaches it; the base destructor then finds the engine closed and goes on
// with completing the queued input requests and destroying its members. An
// engine that was never opened needs nothing of its derived destructor.
#pragma once
#include <cstdint>

#include "engines/dmx_requests.h"
#include "engines/dmxio_counters.h"
#include "engines/listener_list.h"
#include "framework/lasyncevent.h"
#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"

class CDmxIo : public LHandler {
public:
    CDmxIo(LHandler* parent, LDispatcher* dispatcher);
    // Completes the input requests still queued, with their length and data
    // unchanged, so that no caller waits for ever on a request the engine held.
    ~CDmxIo() override;

    // A note of closeEvent becomes "CDmxIo_Close" while the engine is open and
    // is consumed once it is closed; everything else takes the handler route.
    LMessage Route(const LMessage& message) override;

    // Ok, Failed or AccessDenied (a device that is not present is Failed). A
    // successful open sets open, then runs DeliverInput and PumpOutput under
    // the lock. A failed one leaves the engine as created; its owner deletes it.
    virtual OpenResult Open(const CDmxIoOpenArgs& args) = 0;
    // Releases the device (transport or file). Called by Close without the
    // dispatcher lock; it may wait for outstanding transfers to complete.
    virtual void CloseDevice() = 0;
    // Makes the frame about to be sent ready for SendFrame: the base form
    // copies it into transmitBuffer. An engine that lays the frame out in a
    // buffer of its own does that here, straight from the request's bytes,
    // which stay valid only until SendFrame returns.
    virtual void StageFrame(const uint8_t* frame, uint32_t length) VEXA_REQUIRES(dispatcher);
    // Transmits the frame StageFrame took (length bytes of it). The engine's
    // transmission end clears sending and runs PumpOutput, possibly before
    // SendFrame returns.
    virtual void SendFrame(uint32_t length) VEXA_REQUIRES(dispatcher) = 0;
    // Makes sure the engine's input reads are outstanding.
    virtual void StartInput() VEXA_REQUIRES(dispatcher) = 0;

    // Control operations, lock held. These base forms belong to an engine that
    // cannot perform control requests: Submit completes the request at once with
    // GeneralFailure without queuing it or looking at the values; Withdraw does
    // nothing.
    virtual void SubmitQuery(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete)
        VEXA_REQUIRES(dispatcher);
    virtual void WithdrawQuery(CDmxTimingRequest* request) VEXA_REQUIRES(dispatcher);
    virtual void SubmitTiming(CDmxTimingRequest* request, void* context, CDmxTimingComplete complete, int32_t value1,
                              int32_t value2, int32_t value3) VEXA_REQUIRES(dispatcher);
    virtual void WithdrawTiming(CDmxTimingRequest* request) VEXA_REQUIRES(dispatcher);

    // Ends the open state: queued output requests are completed without being
    // transmitted, the device is released, a pending close notice withdrawn.
    // Input requests stay queued. Nothing happens on a closed engine, and a
    // closed engine is never opened again.
    void Close();

    // The way in for an output frame: queues the request behind the others
    // (a request that is queued already keeps its place) and runs PumpOutput.
    // An engine not yet opened sends it once it opens; a closed one never
    // takes it, so callers submit output only while IsOpen().
    void SubmitOutput(CDmxFrameRequest* request) VEXA_REQUIRES(dispatcher);
    // The way in for an input request: queues it like SubmitOutput, then runs
    // DeliverInput, which completes it at once when a received frame is
    // stored. Accepted in every state.
    void SubmitInput(CDmxFrameRequest* request) VEXA_REQUIRES(dispatcher);

    bool IsOpen() const { return open; }

    // Registers {context, function} for received-frame notices unless the pair
    // is registered already. A failed registration is ignored.
    void AddListener(void* context, LFrameListener function);

    // Notes closeEvent while the engine is open; derived engines call it when
    // a transfer fails. The engine does not close itself: what a failure means
    // is decided by the holder.
    void NoteClose() VEXA_REQUIRES(dispatcher);

    // Hands every input request still queued to the end of into, oldest
    // first, without completing it: the owner gives them to the engine that
    // takes this one's place.
    void TakeInput(LQueue* into) VEXA_REQUIRES(dispatcher);

    // True once the engine has ended its input or output for good (the device
    // went away as far as the engine can tell, and it starts nothing more in
    // that direction): only a new engine brings the interface back, even
    // where it is still listed at the same path.
    bool HasEnded() const VEXA_REQUIRES(dispatcher) { return ended; }

    // Where the engine counts its transfers and received frames: its own
    // counters until its owner points it at longer-lived ones, before Open.
    CDmxIoCounters* counters = &ownCounters_;

    // Base state; the dispatcher lock guards all of it.
    LDispatcher* dispatcher;
    LAsyncEvent closeEvent;
    LListenerList listeners VEXA_GUARDED_BY(dispatcher);

protected:
    // Starts the transmission of the next queued output request unless one is
    // running or the engine is not open. The request completes as soon as
    // StageFrame has taken its frame and SendFrame has returned, so its owner
    // may refill it at once.
    void PumpOutput() VEXA_REQUIRES(dispatcher);

    // Hands stored frames to queued input requests, oldest to oldest, telling
    // the listeners first; then, while open, restarts input.
    void DeliverInput() VEXA_REQUIRES(dispatcher);

    // A derived engine that ends its input or output for good says so here,
    // in place of NoteClose: the parent is told as for any failure, and
    // HasEnded is true from then on.
    void EndForGood() VEXA_REQUIRES(dispatcher);

    // The engine's own state: its callers reach it only through the calls above.
    bool open = false;
    bool ended = false;
    // True from a frame's hand-over to SendFrame until its transmission ends.
    bool sending = false;
    LQueue outputQueue VEXA_GUARDED_BY(dispatcher);  // of CDmxFrameRequest
    LQueue inputQueue VEXA_GUARDED_BY(dispatcher);   // of CDmxFrameRequest
    // Received-frame double buffer. Frame number c (counting with wrap) lives
    // in frames[c & 1] with its length in frameLength[c & 1]. The frames from
    // framesRead up to framesWritten - 1 are complete and undelivered; the next
    // frame is assembled in frames[framesWritten & 1].
    uint8_t framesRead VEXA_GUARDED_BY(dispatcher) = 0;     // frames handed out or dropped
    uint8_t framesWritten VEXA_GUARDED_BY(dispatcher) = 0;  // frames stored
    uint16_t frameLength[2] VEXA_GUARDED_BY(dispatcher);
    uint8_t frames[2][kDmxFrameSize];
    // The frame handed to SendFrame, as the base StageFrame leaves it.
    uint8_t transmitBuffer[kDmxFrameSize];

    // Received frames, for the derived engines. ReceiveBuffer applies the
    // overrun rule and returns the buffer to fill; StoreReceivedFrame then
    // publishes the first length bytes of it and delivers.
    uint8_t* ReceiveBuffer() VEXA_REQUIRES(dispatcher);
    void StoreReceivedFrame(uint32_t length) VEXA_REQUIRES(dispatcher);

private:
    CDmxIoCounters ownCounters_;

    // The state part of Close, under the lock.
    void EndOpenState();
    // Keeps at most one complete undelivered frame besides the one being
    // assembled: the older one is dropped, so a slow reader always gets the
    // newest frame and input never waits for the reader.
    void ApplyOverrunRule() VEXA_REQUIRES(dispatcher);
};
