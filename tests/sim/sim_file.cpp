#include "sim/sim_file.h"

#include <atomic>

#include "os/os_backend.h"
#include "os/os_seams.h"

namespace sim {

namespace {

std::atomic<int> writeFailures{0};
std::atomic<bool> writeFailuresWhenCollected{false};

bool TakeWriteFailure(bool* whenCollected)
{
    *whenCollected = writeFailuresWhenCollected.load();
    int n = writeFailures.load();
    while (n > 0) {
        if (writeFailures.compare_exchange_weak(n, n - 1)) return true;
    }
    return false;
}

const os::FileOps& System() { return *os::SystemFileOps(); }

void Close(os::FileHandle file) { System().close(file); }

os::FileIoResult StartRead(os::FileIo* io, os::FileHandle file, void* buffer, uint32_t length)
{
    return System().startRead(io, file, buffer, length);
}

os::FileIoResult StartWrite(os::FileIo* io, os::FileHandle file, const void* buffer, uint32_t length)
{
    bool whenCollected = false;
    if (!TakeWriteFailure(&whenCollected)) return System().startWrite(io, file, buffer, length);
    // Ended at once as failed, through the record's event as the system ends
    // such an operation. Failing when collected, it is seen as pending by the
    // starter; the wait ends at once and the collection reports the failure.
    io->event.Reset();
    io->file = file;
    io->buffer = const_cast<void*>(buffer);
    io->length = length;
    io->write = true;
    io->pending = true;
    io->ended = true;
    io->result = os::FileIoResult::Failed;
    io->count = 0;
    io->event.Set();
    return whenCollected ? os::FileIoResult::Pending : os::FileIoResult::Failed;
}

os::WaitHandle WaitHandleOf(const os::FileIo* io) { return System().waitHandle(io); }

os::FileIoResult Collect(os::FileIo* io, uint32_t* count) { return System().collect(io, count); }

void Cancel(os::FileIo* io) { System().cancel(io); }

const os::FileOps kTable = {OpenPeerOrDevice, Close, StartRead, StartWrite, WaitHandleOf, Collect, Cancel};

}  // namespace

void FailFileWrites(int count, bool whenCollected)
{
    writeFailuresWhenCollected.store(whenCollected);
    writeFailures.store(count);
}

const os::FileOps* FileTable() { return &kTable; }

FileInstalled::FileInstalled() { os::InstallFileOps(&kTable); }

FileInstalled::~FileInstalled()
{
    os::InstallFileOps(nullptr);
    FailFileWrites(0, false);
}

}  // namespace sim
