// The engine for interfaces whose driver exchanges whole DMX512 frames through
// ordinary file operations on the device path: one write carries one frame,
// one read returns one received frame. At most one write and one read are
// outstanding; the worker learns of their end through two signals. Queues,
// the received-frame double buffer, delivery, listeners and the close notice
// are the engine base's. The engine has no control requests: it keeps the
// base forms, which complete every request at once with GeneralFailure.
#pragma once
#include <cstdint>

#include "engines/dmxio.h"
#include "framework/lasyncsignal.h"
#include "os/os_file.h"

class CDmxIoFile : public CDmxIo {
public:
    CDmxIoFile(LHandler* parent, LDispatcher* dispatcher);
    // Closes first (the destruction protocol of the base), which waits until
    // no operation can touch the records, buffers or signals any more.
    ~CDmxIoFile() override;

    // The ends of the read and the write, on the worker; everything else
    // takes the base's route.
    LMessage Route(const LMessage& message) override;

    // Ok, Failed or AccessDenied. Called once, without the lock.
    OpenResult Open(const CDmxIoOpenArgs& args) override;
    void CloseDevice() override;
    void SendFrame(uint32_t length) VEXA_REQUIRES(dispatcher) override;
    void StartInput() VEXA_REQUIRES(dispatcher) override;

    // The dispatcher lock guards all of these.
    os::FileHandle file = 0;   // 0 from construction until Open succeeds
    os::FileIo writeIo;        // the outstanding write
    os::FileIo readIo;         // the outstanding read
    LAsyncSignal writeSignal;  // waits on writeIo
    LAsyncSignal readSignal;   // waits on readIo
    // A read was started and its end not yet handled.
    bool reading = false;
    // Both records have their events; without them the engine cannot open.
    bool recordsReady = false;
};
