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
#pragma once
#include <cstdint>

#include "engines/dmx_requests.h"
#include "engines/dmxio.h"
#include "engines/listener_list.h"
#include "framework/ldispatcher.h"
#include "framework/lhandler.h"
#include "framework/lqueue.h"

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
    // the handle keeps its engine, and the engine's own state decides what
    // later calls see.
    LMessage Route(const LMessage& message) override;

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

private:
    // Closes and deletes the current engine, if any.
    void DropEngine();
};

// A new, unopened engine of the given kind with the holder as parent; null
// when memory is short.
CDmxIo* CreateEngine(uint32_t kind, LHandler* parent, LDispatcher* dispatcher);
