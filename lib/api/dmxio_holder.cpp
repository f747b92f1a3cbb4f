#include "api/dmxio_holder.h"

#include <new>

#include "engines/dmxio_file.h"
#include "engines/dmxio_usb.h"

CDmxIo* CreateEngine(uint32_t kind, LHandler* parent, LDispatcher* dispatcher)
{
    if (kind == kDmxIoKindUsb) return new (std::nothrow) CDmxIoUsb(parent, dispatcher);
    return new (std::nothrow) CDmxIoFile(parent, dispatcher);
}

CDmxIoH::CDmxIoH(LDispatcher* dispatcherRef) : LHandler(nullptr), dispatcher(dispatcherRef) {}

CDmxIoH::~CDmxIoH()
{
    DropEngine();
    // The members go next: the listeners (their cursors unlinked), then
    // pendingInput, whose requests are unlinked without being completed; then
    // the handler part, whose "LHandler_Destructing" has no parent to reach.
}

void CDmxIoH::DropEngine()
{
    CDmxIo* old = nullptr;
    {
        // Cleared first, under the lock: from here on the worker routes the
        // engine's last messages as anybody's, and no call reaches the engine
        // through the holder while it closes.
        LDispatcherLock lock(dispatcher);
        old = engine;
        engine = nullptr;
    }
    if (old == nullptr) return;
    // Without the lock: releasing the device waits for completions that the
    // worker runs under it.
    old->Close();
    delete old;
}

OpenResult CDmxIoH::Open(const CDmxIoOpenArgs& args)
{
    {
        LDispatcherLock lock(dispatcher);
        if (engine != nullptr && engine->IsOpen()) return OpenResult::Ok;
    }
    // A closed engine is never opened again; a new one takes its place.
    DropEngine();

    CDmxIo* fresh = CreateEngine(args.kind, this, dispatcher);
    if (fresh == nullptr) return OpenResult::Failed;
    const OpenResult result = fresh->Open(args);
    if (result != OpenResult::Ok) {
        delete fresh;
        return result;
    }

    LDispatcherLock lock(dispatcher);
    fresh->dispatcher->AssertSameAs(dispatcher);  // made with the holder's dispatcher just above
    while (LLink* link = pendingInput.PopFront()) fresh->SubmitInput(static_cast<CDmxFrameRequest*>(link));
    fresh->AddListener(this, &CDmxIoH::OnFrameReceived);
    // Only now, under the lock, does the engine become visible to the handle's calls.
    engine = fresh;
    return OpenResult::Ok;
}

LMessage CDmxIoH::Route(const LMessage& message)
{
    if (engine != nullptr && message.sender == engine && message.Is(kCDmxIo_Close)) {
        return Own(kCDmxIoH_Close);
    }
    return LHandler::Route(message);
}

void CDmxIoH::AddListener(void* context, LFrameListener function)
{
    LDispatcherLock lock(dispatcher);
    listeners.AddOnce(context, function);
}

void CDmxIoH::OnFrameReceived(void* context, uint8_t startCode, uint32_t slotCount)
{
    auto* holder = static_cast<CDmxIoH*>(context);
    // A listener that destroys the list ends the walk inside Notify; nothing
    // of the holder is touched after it.
    if (holder->listeners.count != 0) holder->listeners.Notify(startCode, slotCount);
}
