// The engine holder of a device handle: it creates the engine of the
// interface's kind and opens it, owns it, keeps the input requests handed over
// while there is no engine and passes them on once there is one, and is the
// engine's parent in the handler tree. It also relays the engine's
// received-frame notices to listeners registered with the holder, which is
// where handle-level receivers of frame notices attach.
//
// The engine pointer and pendingInput change only under the dispatcher lock,
// so the worker (which routes the engine's messages here under that lock) and
// the data calls always see a whole state.
//
// Across engines the holder keeps what a handle needs to survive the loss of
// its interface: the counters (the engines count into them), the latest frame
// written and the last timing values, which it hands to the engine that takes
// the place of a lost one. Disconnect and Reopen do that exchange; they run
// on the reconnection thread, never on the worker.
#pragma once
#include <cstdint>

#include <atomic>

#include "engines/dmx_requests.h"
#include "engines/dmxio.h"
#include "engines/dmxio_counters.h"
#include "engines/listener_list.h"
#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"

// A timing request a data call lends to the holder's engine for the length of
// the call; the holder links the ones out on loan, so that an engine leaving
// gives every one of them back.
class CLentTiming : public CDmxTimingRequest {
public:
    CLentTiming* nextLent = nullptr;
};

class CDmxIoH : public LHandler {
public:
    // No parent, no engine, nothing pending, no listeners.
    explicit CDmxIoH(LDispatcher* dispatcher);
    // Closes and deletes the engine (which completes its queued output and
    // input requests), then drops the listeners and unlinks the requests still
    // pending here without completing them.
    ~CDmxIoH() override;

    // Ok once an open engine is in place (also when one already was), else
    // the new engine's failed result (Failed or AccessDenied); the holder then
    // stays without an engine. Kind kDmxIoKindUsb selects the USB engine,
    // every other kind the file engine. Runs without the dispatcher lock held.
    OpenResult Open(const CDmxIoOpenArgs& args);

    // The engine's "CDmxIo_Close" becomes the holder's own "CDmxIoH_Close" for
    // its parent. A device handle's holder has none, so the notice ends here:
    // the holder keeps its engine, notes the loss (TakeLost) and calls
    // lostHook, which tells the reconnection thread; that thread decides
    // whether the interface has gone.
    LMessage Route(const LMessage& message) override;

    // Link states, as VexaStatus reports them.
    static constexpr uint32_t kRunning = 1;
    static constexpr uint32_t kDisconnected = 2;
    uint32_t LinkState() const { return linkState_.load(std::memory_order_relaxed); }

    // True once when the current engine reported a failure since the last
    // call. Takes no lock: the worker sets the flag while it routes a notice.
    bool TakeLost();
    // The same without clearing it.
    bool IsLost() const { return lost_.load(std::memory_order_relaxed); }
    // True once the current engine has ended its input or output for good
    // (CDmxIo::HasEnded), as its last failure notice told; false again once
    // another engine takes its place. Takes no lock, as TakeLost.
    bool HasEnded() const { return ended_.load(std::memory_order_relaxed); }
    // The interface has gone: the queued input requests go to pendingInput
    // (uncompleted, so no read returns a frame that never came), the engine
    // is closed and deleted, and the state is disconnected. Not on the worker.
    void Disconnect();
    // Opens a new engine for args in place of a lost one, hands it the input
    // requests, the last timing values and the latest frame written, and
    // counts a reconnection. Ok, or the failed result with the holder left
    // disconnected. Not on the worker.
    OpenResult Reopen(const CDmxIoOpenArgs& args);

    // A data call, dispatcher lock held: keeps the frame the application just
    // handed over (the latest frame written), and counts the frame it
    // replaces when that one never reached the interface.
    void RecordFrame(const uint8_t* data, uint32_t length, bool sending) VEXA_REQUIRES(dispatcher);
    // A data call, dispatcher lock held: keeps the timing values.
    void RecordTiming(int32_t value1, int32_t value2, int32_t value3) VEXA_REQUIRES(dispatcher);
    // A data call, dispatcher lock held: hands the caller's timing request to
    // the current engine, if any, and notes that engine holds it. Every way
    // an engine leaves the holder takes the requests lent to it back under
    // the lock first, so once WithdrawTiming has run no engine can reach the
    // request, whichever engine is current by then.
    void LendTiming(CLentTiming* request, int32_t value1, int32_t value2, int32_t value3) VEXA_REQUIRES(dispatcher);
    // Takes the lent request back from the engine that holds it; nothing more
    // when none does (an engine that left gave it back already).
    void WithdrawTiming(CLentTiming* request) VEXA_REQUIRES(dispatcher);

    // Called on the worker, dispatcher lock held, when the engine reports a
    // failure; must not wait. Set before the first open.
    void (*lostHook)(void* context) = nullptr;
    void* lostContext = nullptr;

    // Registers {context, function} for the relayed notices unless the pair
    // is registered already. Takes the dispatcher lock itself.
    void AddListener(void* context, LFrameListener function);

    // The holder's listener on its engine, with the holder as context.
    static void OnFrameReceived(void* context, uint8_t startCode, uint32_t slotCount);

    LDispatcher* const dispatcher;
    // Set only once an engine opened; cleared before that engine is closed.
    CDmxIo* engine = nullptr;
    LQueue pendingInput;  // of CDmxFrameRequest, oldest first
    LListenerList listeners;
    // Fed by every engine the holder had; read without a lock.
    CDmxIoCounters counters;

    // Closes and deletes the current engine, if any; from then on the holder
    // gets no notices from it. Not on the worker.
    void DropEngine();

private:
    // Under the dispatcher lock: the new engine takes pending input and the
    // listener, and becomes the holder's.
    void Adopt(CDmxIo* fresh) VEXA_REQUIRES(dispatcher);
    // Under the dispatcher lock: the current engine leaves the holder (it is
    // returned), after giving back the timing request lent to it.
    CDmxIo* Detach() VEXA_REQUIRES(dispatcher);
    // A new engine of the kind args names, counting into the holder's
    // counters, opened on args; null (and *result the reason: Failed when
    // none could be made) when it did not open. No lock held.
    CDmxIo* OpenFresh(const CDmxIoOpenArgs& args, OpenResult* result);
    // A timing or frame request of the holder's own, or one lent by a data
    // call, needs no end.
    static void IgnoreTimingEnd(void*, CDmxTimingRequest*, int32_t) {}

    std::atomic<uint32_t> linkState_{kRunning};
    std::atomic<bool> lost_{false};
    std::atomic<bool> ended_{false};
    // The latest frame written (latestLength 0: none yet) and whether it
    // still has to reach the interface.
    uint8_t latest_[kDmxFrameSize] VEXA_GUARDED_BY(dispatcher);
    uint32_t latestLength_ VEXA_GUARDED_BY(dispatcher) = 0;
    bool latestUnsent_ VEXA_GUARDED_BY(dispatcher) = false;
    bool haveTiming_ VEXA_GUARDED_BY(dispatcher) = false;
    int32_t timing_[3] VEXA_GUARDED_BY(dispatcher) = {0, 0, 0};
    // What a new engine is handed after a reconnection; an engine completes
    // them (or its deletion does) before the next engine gets them.
    CDmxTimingRequest timingAgain_;
    CDmxFrameRequest frameAgain_;
    // The callers' timing requests lent to the current engine.
    CLentTiming* lent_ VEXA_GUARDED_BY(dispatcher) = nullptr;
};

// A new, unopened engine of the given kind with the holder as parent; null
// when memory is short.
CDmxIo* CreateEngine(uint32_t kind, LHandler* parent, LDispatcher* dispatcher);
