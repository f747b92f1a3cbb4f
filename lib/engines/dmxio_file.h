// The engine for interfaces whose driver exchanges whole DMX512 frames through
// ordinary file operations on the device path: one write carries one frame,
// one read returns one received frame. At most one write and one read are
// outstanding; the worker learns of their end through two signals. Queues,
// the received-frame double buffer, delivery, listeners and the close notice
// are the engine base's. The engine has no control requests: it keeps the
// base forms, which complete every request at once with GeneralFailure.
//
// Input goes on until the device has gone. A read that takes no frame (an
// empty message, one longer than a frame, or a failure with the device still
// there) is followed by the next read: at once for the first few in a row,
// then after a pause, so that a device that never delivers a frame costs the
// worker a bounded number of passes a second. Only a device that has gone
// ends input, with "CDmxIo_Close" for the parent and HasEnded from then on.
#pragma once
#include <cstdint>

#include "engines/dmxio.h"
#include "framework/lasyncsignal.h"
#include "framework/ldispatcher.h"
#include "os/os_file.h"

class CDmxIoFile : public CDmxIo {
public:
    CDmxIoFile(LHandler* parent, LDispatcher* dispatcher);
    // Closes first (the destruction protocol of the base), which waits until
    // no operation can touch the records, buffers or signals any more.
    ~CDmxIoFile() override;

    // The ends of the read and the write and the pause before a read, on the
    // worker; everything else takes the base's route.
    LMessage Route(const LMessage& message) override;

    // Ok, Failed or AccessDenied. Called once, without the lock.
    OpenResult Open(const CDmxIoOpenArgs& args) override;
    void CloseDevice() override;
    void SendFrame(uint32_t length) VEXA_REQUIRES(dispatcher) override;
    void StartInput() VEXA_REQUIRES(dispatcher) override;

    // Reads in a row that took no frame and are followed by the next read at
    // once; after them, each next read waits kReadPauseMs.
    static constexpr uint32_t kQuickRereads = 4;
    static constexpr int32_t kReadPauseMs = 50;

    // The dispatcher lock guards all of these.
    os::FileHandle file = 0;   // 0 from construction until Open succeeds
    os::FileIo writeIo;        // the outstanding write
    os::FileIo readIo;         // the outstanding read
    LAsyncSignal writeSignal;  // waits on writeIo
    LAsyncSignal readSignal;   // waits on readIo
    LAsyncTimer readPause;     // queued while the next read waits
    // A read was started and its end not yet handled.
    bool reading = false;
    // Both records have their events; without them the engine cannot open.
    bool recordsReady = false;
    // Reads since the last frame that took none.
    uint32_t readsWithoutFrame = 0;
    // Messages dropped for being longer than a frame, and reads that failed
    // with the device still there (each was tried again).
    uint32_t oversizedReads = 0;
    uint32_t failedReads = 0;

private:
    // The end of a read, on the worker.
    void FinishRead() VEXA_REQUIRES(dispatcher);
    // After a read that took no frame: the next read, at once or after the pause.
    void ReadAgain() VEXA_REQUIRES(dispatcher);
};
