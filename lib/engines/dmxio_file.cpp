#include "engines/dmxio_file.h"

#include "util/textconv.h"

CDmxIoFile::CDmxIoFile(LHandler* parent, LDispatcher* dispatcherRef)
    : CDmxIo(parent, dispatcherRef), writeSignal(this, dispatcherRef), readSignal(this, dispatcherRef), readPause(this)
{
    recordsReady = os::FileIoCreate(&writeIo) && os::FileIoCreate(&readIo);
}

CDmxIoFile::~CDmxIoFile()
{
    // CloseDevice has to run while this part still exists; after it nothing
    // is outstanding, so the members below can go in any order.
    Close();
}

OpenResult CDmxIoFile::Open(const CDmxIoOpenArgs& args)
{
    if (!recordsReady) return OpenResult::Failed;
    const LWideString wide(args.path.Data());
    os::FileHandle opened = 0;
    const OpenResult result = os::FileOpen(args.path.Data(), wide.text, &opened);
    if (result != OpenResult::Ok) return result;
    LDispatcherLock lock(dispatcher);
    file = opened;
    open = true;
    reading = false;
    readsWithoutFrame = 0;
    // Delivery ends by starting the first read; the pump writes the first
    // frame if one is queued already.
    DeliverInput();
    PumpOutput();
    return OpenResult::Ok;
}

void CDmxIoFile::CloseDevice()
{
    {
        // Once the signals are out of the wait set, and with the engine
        // closed, the worker can no longer reach the records: a fired signal
        // finds nothing to deliver, and nothing starts a new operation.
        LDispatcherLock lock(dispatcher);
        readSignal.Dispatcher()->AssertSameAs(dispatcher);
        writeSignal.Dispatcher()->AssertSameAs(dispatcher);
        readSignal.Disarm();
        writeSignal.Disarm();
        dispatcher->TimerQueue().Remove(&readPause);
    }
    // Closing the file alone would leave operations still writing into the
    // records and buffers that the destruction frees. They are cancelled and
    // waited for first (without the lock: their end needs no worker).
    os::FileIoCancel(&readIo);
    os::FileIoCancel(&writeIo);
    os::FileClose(file);
    file = 0;
}

void CDmxIoFile::SendFrame(uint32_t length)
{
    // Every write ends through writeSignal, also one that completed or failed
    // at once, so its end always runs on the worker, after this call returned.
    os::FileIoStartWrite(&writeIo, file, transmitBuffer, length);
    writeSignal.Dispatcher()->AssertSameAs(dispatcher);
    writeSignal.Arm(os::FileIoWaitHandle(&writeIo));
}

void CDmxIoFile::StartInput()
{
    // While the pause runs, the next read waits for it, whoever asks.
    if (reading || readPause.IsQueued()) return;
    reading = true;
    // The overrun rule first, so that the read fills a free buffer.
    uint8_t* buffer = ReceiveBuffer();
    // A read that fails at once also ends through its signal: its failure is
    // then handled like any other, on the worker's next pass, never in a loop
    // inside this call.
    os::FileIoStartRead(&readIo, file, buffer, kDmxFrameSize);
    readSignal.Dispatcher()->AssertSameAs(dispatcher);
    readSignal.Arm(os::FileIoWaitHandle(&readIo));
}

void CDmxIoFile::FinishRead()
{
    uint32_t count = 0;
    const os::FileIoResult result = os::FileIoCollect(&readIo, &count);
    switch (result) {
    case os::FileIoResult::Pending:
        // The device was ready but the read would still block, or the rest
        // of a message too long for a frame is still being dropped.
        readSignal.Dispatcher()->AssertSameAs(dispatcher);
        readSignal.Arm(os::FileIoWaitHandle(&readIo));
        return;
    case os::FileIoResult::Done:
        reading = false;
        readsWithoutFrame = 0;
        // Delivery restarts input.
        StoreReceivedFrame(count);
        return;
    case os::FileIoResult::Empty:
        // No start code: no frame.
        reading = false;
        ReadAgain();
        return;
    case os::FileIoResult::Oversized:
        // Dropped whole rather than cut to 513 bytes: a message that long is
        // no DMX512 frame, so its bytes at the places of the 512 slots are not
        // known to be those slots' values, and a cut frame would hand them on
        // as if they were.
        reading = false;
        ++oversizedReads;
        ReadAgain();
        return;
    case os::FileIoResult::Failed:
        reading = false;
        ++failedReads;
        CDmxIoCounters::Bump(counters->readsFailed);
        ReadAgain();
        return;
    case os::FileIoResult::Gone: break;
    }
    // The device has gone: no new read is started, so a dead device cannot
    // keep the worker busy, and the parent is told that input has ended for
    // good (a node that stays listed after a hang-up is opened anew).
    reading = false;
    CDmxIoCounters::Bump(counters->readsFailed);
    EndForGood();
}

void CDmxIoFile::ReadAgain()
{
    if (!open) return;
    if (++readsWithoutFrame <= kQuickRereads) {
        DeliverInput();
        return;
    }
    dispatcher->StartTimer(&readPause, kReadPauseMs);
}

LMessage CDmxIoFile::Route(const LMessage& message)
{
    if (message.Is(kLAsyncSignal_X) && message.sender == &readSignal) {
        // A signal fires only in the worker's pass, which holds the lock.
        dispatcher->AssertHeld();
        FinishRead();
        return LMessage::Consumed();
    }
    if (message.Is(kLAsyncTimer_Expire) && message.sender == &readPause) {
        dispatcher->AssertHeld();  // timers expire in the worker's pass too
        if (open) StartInput();
        return LMessage::Consumed();
    }
    if (message.Is(kLAsyncSignal_X) && message.sender == &writeSignal) {
        dispatcher->AssertHeld();  // as above
        writeSignal.Dispatcher()->AssertSameAs(dispatcher);
        uint32_t count = 0;
        const os::FileIoResult result = os::FileIoCollect(&writeIo, &count);
        if (result == os::FileIoResult::Pending) {
            writeSignal.Arm(os::FileIoWaitHandle(&writeIo));
            return LMessage::Consumed();
        }
        sending = false;
        // A failed write drops its frame. The pump still runs, as after a
        // success, so that a frame queued behind it is written (or fails in
        // its turn) instead of waiting for the next one the caller queues.
        if (result == os::FileIoResult::Done) {
            counters->Sent();
        } else {
            CDmxIoCounters::Bump(counters->writesFailed);
            NoteClose();
        }
        PumpOutput();
        return LMessage::Consumed();
    }
    return CDmxIo::Route(message);
}
