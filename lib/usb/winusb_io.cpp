#include "usb/winusb_io.h"

#include <new>

#include "framework/ldispatcher.h"
#include "os/os_thread.h"

namespace {
// Close re-checks the queues at least this often; the event normally ends
// the wait long before.
constexpr uint32_t kCloseRecheckMs = 1000;
}  // namespace

CWinUsbIo::CWinUsbIo(LHandler* parent, LDispatcher* d) : CUsbIo(parent, d)
{
    if (idle_.Create()) {
        idle_.Set();
        idleSignalled_ = true;
    }
}

CWinUsbIo::~CWinUsbIo() { CWinUsbIo::Close(); }

LMessage CWinUsbIo::Route(const LMessage& message)
{
    if (message.Is(kLAsyncSignal_X)) {
        // A signal fires only in the worker's pass, which holds the lock.
        dispatcher->AssertHeld();
        ServiceQueues();
        return LMessage::Consumed();
    }
    return CUsbIo::Route(message);
}

OpenResult CWinUsbIo::Open(const char* path)
{
    if (IsOpen()) return OpenResult::Ok;
    if (!api.IsLoaded()) return OpenResult::NotPresent;
    // Without its idle event Close could not wait for the transfers it ends,
    // so a transport that lacks one starts none.
    if (!idle_.IsValid()) {
        if (!idle_.Create()) return OpenResult::Failed;
        idle_.Set();
        idleSignalled_ = true;
    }
    const os::UsbOps* ops = api.Ops();
    os::UsbHandle file = 0;
    const OpenResult opened = ops->openFile(path != nullptr ? path : "", &file);
    if (opened != OpenResult::Ok) return opened;
    os::UsbHandle iface = 0;
    if (!ops->initialize(file, &iface) || iface == 0) {
        ops->closeFile(file);
        return OpenResult::Failed;
    }
    LDispatcherLock lock(dispatcher);
    api.file = file;
    api.interfaceHandle = iface;
    return OpenResult::Ok;
}

void CWinUsbIo::Close()
{
    os::UsbHandle file = 0;
    os::UsbHandle iface = 0;
    {
        LDispatcherLock lock(dispatcher);
        if (api.interfaceHandle != 0) {
            // Cleared under the lock: a submission from now on finds the device
            // closed and fails at once instead of starting a transfer.
            file = api.file;
            iface = api.interfaceHandle;
            api.file = 0;
            api.interfaceHandle = 0;
        }
    }
    if (iface != 0) {
        // Ending the handles ends every transfer in progress; their events
        // become signalled and the worker completes them.
        api.Ops()->free(iface);
        api.Ops()->closeFile(file);
    }
    // On the worker the completions could never run while we wait.
    const bool onWorker = dispatcher->ThreadId() == os::CurrentThreadId();
    for (;;) {
        bool empty = false;
        {
            LDispatcherLock lock(dispatcher);
            empty = QueuesEmpty();
        }
        if (empty || onWorker || !idle_.IsValid()) return;
        os::WaitForUsbEvent(idle_.Handle(), kCloseRecheckMs);
    }
}

CUsbRequest* CWinUsbIo::CreateRequest()
{
    auto* request = new (std::nothrow) CUsbRequest(this, dispatcher);
    if (request == nullptr) return nullptr;
    if (!request->event.Create()) {
        delete request;
        return nullptr;
    }
    return request;
}

bool CWinUsbIo::FindPipe(uint8_t type, bool in, uint8_t skip, uint8_t* pipeId, uint8_t* endpoint)
{
    if (!IsOpen()) return false;
    const os::UsbOps* ops = api.Ops();
    for (uint32_t index = 0; index <= 0xFF; ++index) {
        os::UsbPipeInfo info{};
        if (!ops->queryPipe(api.interfaceHandle, 0, static_cast<uint8_t>(index), &info)) return false;
        const bool isIn = (info.id & 0x80) != 0;
        if (info.type != type || isIn != in) continue;
        if (skip > 0) {
            --skip;
            continue;
        }
        // A stalled pipe clears itself and a short packet ends a transfer, so
        // one bad packet never blocks the stream.
        uint8_t on = 1;
        ops->setPipePolicy(api.interfaceHandle, info.id, os::kUsbPolicyAutoClearStall, 1, &on);
        on = 1;
        ops->setPipePolicy(api.interfaceHandle, info.id, os::kUsbPolicyAutoFlush, 1, &on);
        *pipeId = info.id;
        *endpoint = info.id;
        return true;
    }
    return false;
}

void CWinUsbIo::ReadPipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                         LCompletion complete)
{
    Submit(Kind::Read, readQueue, request, pipeId, nullptr, buffer, length, context, complete);
}

void CWinUsbIo::WritePipe(CUsbRequest* request, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint64_t context,
                          LCompletion complete)
{
    Submit(Kind::Write, writeQueue, request, pipeId, nullptr, buffer, length, context, complete);
}

void CWinUsbIo::ControlTransfer(CUsbRequest* request, const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length,
                                uint64_t context, LCompletion complete)
{
    Submit(Kind::Control, controlQueue, request, 0, &setup, buffer, length, context, complete);
}

void CWinUsbIo::Submit(Kind kind, LQueue& queue, CUsbRequest* request, uint8_t pipeId, const UsbSetupPacket* setup,
                       uint8_t* buffer, uint32_t length, uint64_t context, LCompletion complete)
{
    request->context = context;
    request->complete = complete;
    request->buffer = buffer;
    request->transferred = length;
    request->done = false;
    // A request that is already queued keeps its place.
    queue.Append(request);
    if (!IsOpen()) {
        request->transferred = 0;
        request->status = TransferStatus::Failed;
        request->done = true;
        ServiceQueues();
        return;
    }
    const os::UsbOps* ops = api.Ops();
    request->file = api.file;
    request->ops = ops;
    request->pending = true;
    // Where the system's transfers end through this layer, the end goes to
    // the worker's shared queue: one wake for every end while it waits.
    os::EndQueue* ends = os::UsbEndsQueued() ? dispatcher->Ends() : nullptr;
    if (ends != nullptr) {
        os::UsbOverlappedPrepareQueued(&request->overlapped, ends, &request->signal);
    } else {
        request->event.Reset();
        os::UsbOverlappedPrepare(&request->overlapped, request->event.Handle());
    }

    uint32_t count = 0;
    os::UsbResult result = os::UsbResult::Failure;
    switch (kind) {
    case Kind::Read:
        result = ops->readPipe(api.interfaceHandle, pipeId, buffer, length, &count, &request->overlapped);
        break;
    case Kind::Write:
        result = ops->writePipe(api.interfaceHandle, pipeId, buffer, length, &count, &request->overlapped);
        break;
    case Kind::Control:
        result = ops->controlTransfer(api.interfaceHandle, *setup, buffer, length, &count, &request->overlapped);
        break;
    }
    if (result == os::UsbResult::Success) {
        request->pending = false;
        request->transferred = count;
        request->status = TransferStatus::Ok;
        request->done = true;
    } else if (result != os::UsbResult::Pending) {
        // Refused by the system: the transfer never started.
        request->pending = false;
        request->transferred = 0;
        request->status = TransferStatus::Failed;
        request->done = true;
    }
    ServiceQueues();
}

void CWinUsbIo::ServiceQueues()
{
    RunQueue(readQueue);
    RunQueue(writeQueue);
    RunQueue(controlQueue);
    UpdateIdle();
}

void CWinUsbIo::UpdateIdle()
{
    const bool empty = QueuesEmpty();
    if (empty == idleSignalled_) return;
    if (empty) {
        idle_.Set();
    } else {
        idle_.Reset();
    }
    idleSignalled_ = empty;
}

void CWinUsbIo::AbortPipe(uint8_t pipeId)
{
    if (IsOpen()) api.Ops()->abortPipe(api.interfaceHandle, pipeId);
}

int CWinUsbIo::GetDeviceRelease(uint32_t* release)
{
    if (!IsOpen()) return 1;
    uint8_t descriptor[18] = {};
    uint32_t length = 0;
    if (!api.Ops()->getDescriptor(api.interfaceHandle, 1, 0, 0, descriptor, sizeof descriptor, &length)) return 1;
    // bcdDevice, little-endian; the reported length is not needed for it.
    *release = descriptor[12] + 256u * descriptor[13];
    return 0;
}
