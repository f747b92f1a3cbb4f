/*
 * Puts its own table of file operations in front of the system's, passing calls on but able to end
 * reads and writes as failures. A start first checks whether a failure is armed for its direction;
 * if so, the record is filled in here and the system's start is not called. Waiting and collecting
 * go to the system either way, so a record failed here has to look like one the system ended.
 */
#include "sim/sim_file.h"

#include <atomic>

#include "os/os_backend.h"
#include "os/os_seams.h"

namespace sim {

namespace {

// Failures armed for the next operations of one direction.
struct Failures {
    std::atomic<int> count{0};
    std::atomic<bool> whenCollected{false};

    // Replaces what was armed before instead of adding to it: arming 3 and then 2 leaves 2, and a
    // count of 0 disarms.
    void Arm(int n, bool collected)
    {
        whenCollected.store(collected);
        count.store(n);
    }
    bool Take(bool* collected)
    {
        *collected = whenCollected.load();
        int n = count.load();
        // A failed exchange reloads n, so when two threads race for the last failure one takes it
        // and the other sees 0 and leaves.
        while (n > 0) {
            if (count.compare_exchange_weak(n, n - 1)) return true;
        }
        return false;
    }
};

Failures writeFailures;
Failures readFailures;
std::atomic<uint32_t> readStarts{0};
std::atomic<uint32_t> readCollects{0};

// Ends the operation at once as a failure that may pass, through the record's
// event as the system ends such an operation. Failing when collected, it is
// seen as pending by the starter; the wait ends at once and the collection
// reports the failure.
os::FileIoResult EndFailed(os::FileIo* io, os::FileHandle file, void* buffer, uint32_t length, bool isWrite,
                           bool whenCollected)
{
    io->event.Reset();
    io->file = file;
    io->buffer = buffer;
    io->length = length;
    io->write = isWrite;
    io->pending = true;
    io->ended = true;
    io->result = os::FileIoResult::Failed;
    io->count = 0;
    io->event.Set();
    return whenCollected ? os::FileIoResult::Pending : os::FileIoResult::Failed;
}

const os::FileOps& System() { return *os::SystemFileOps(); }

void Close(os::FileHandle file) { System().close(file); }

os::FileIoResult StartRead(os::FileIo* io, os::FileHandle file, void* buffer, uint32_t length)
{
    // Counted before a failure is taken, so a read failed here counts as started too.
    readStarts.fetch_add(1);
    bool whenCollected = false;
    if (!readFailures.Take(&whenCollected)) return System().startRead(io, file, buffer, length);
    return EndFailed(io, file, buffer, length, false, whenCollected);
}

os::FileIoResult StartWrite(os::FileIo* io, os::FileHandle file, const void* buffer, uint32_t length)
{
    bool whenCollected = false;
    if (!writeFailures.Take(&whenCollected)) return System().startWrite(io, file, buffer, length);
    return EndFailed(io, file, const_cast<void*>(buffer), length, true, whenCollected);
}

os::WaitHandle WaitHandleOf(const os::FileIo* io) { return System().waitHandle(io); }

os::FileIoResult Collect(os::FileIo* io, uint32_t* count)
{
    // The direction comes from the record, which is why EndFailed fills in write as well.
    if (!io->write) readCollects.fetch_add(1);
    return System().collect(io, count);
}

void Cancel(os::FileIo* io) { System().cancel(io); }

const os::FileOps kTable = {OpenPeerOrDevice, Close, StartRead, StartWrite, WaitHandleOf, Collect, Cancel};

}  // namespace

void FailFileWrites(int count, bool whenCollected) { writeFailures.Arm(count, whenCollected); }

void FailFileReads(int count, bool whenCollected) { readFailures.Arm(count, whenCollected); }

FileReadCounts ReadCounts()
{
    FileReadCounts counts;
    counts.starts = readStarts.load();
    counts.collects = readCollects.load();
    return counts;
}

const os::FileOps* FileTable() { return &kTable; }

FileInstalled::FileInstalled()
{
    readStarts.store(0);
    readCollects.store(0);
    os::InstallFileOps(&kTable);
}

FileInstalled::~FileInstalled()
{
    os::InstallFileOps(nullptr);
    // The armed failures are global, so leftovers would hit the next test that installs the table.
    FailFileWrites(0, false);
    FailFileReads(0, false);
}

}  // namespace sim
