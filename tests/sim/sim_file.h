// A file-class device of the test's own, put in the system's place through
// the file operations seam (os::InstallFileOps): the other end of a device
// that keeps message boundaries, so that every frame the engine writes
// arrives as one message and every message sent reaches the engine as one
// read; writes and reads made to fail at their start or when they are
// collected; and a count of the reads started and collected.
#pragma once
#include <cstdint>

#include "os/os_file.h"

namespace sim {

// The device's end. On Windows it is a message-mode named pipe server whose
// path the engine opens with the system's own open; on Linux a SOCK_SEQPACKET
// socket pair whose engine end the installed table hands out for the peer's
// made-up path (a socket has no path that open() accepts).
class FilePeer {
public:
    FilePeer() = default;
    ~FilePeer() { Close(); }
    FilePeer(const FilePeer&) = delete;
    FilePeer& operator=(const FilePeer&) = delete;

    // Makes a new device and its path. False if the system refused.
    bool Create();
    // Sends one message and waits up to timeoutMs for it to be taken by the
    // system (Windows: by a read of the engine). True when it was.
    bool Send(const void* data, uint32_t length, uint32_t timeoutMs);
    // Receives one message into buffer. Its length, or -1 if none arrived
    // within timeoutMs or the connection failed.
    int32_t Receive(void* buffer, uint32_t capacity, uint32_t timeoutMs);
    // Hangs up: the engine's end sees end-of-file or a broken connection.
    void Close();
    // Hangs up on the engine's end, as Close, but the device stays at its
    // path: the next open of the path connects to the peer again. False if
    // the system refused.
    bool HangUp();

    char path[96] = {};  // what the engine opens

private:
    // Windows: the engine connects when it opens the path; the peer's first
    // transfer waits for that.
    bool Connected(uint32_t timeoutMs);
    // Windows: waits for the engine's connection to the pipe (again), and
    // ends that wait.
    bool Listen();
    void EndPending();

    uint64_t handle_ = 0;   // the peer's end
    uint64_t pending_ = 0;  // Windows: the event of the wait for the engine to connect
    alignas(8) unsigned char system_[32] = {};
};

// Makes the next `count` writes fail, either at their start or when they are
// collected (a pending write that then fails). Only while the table is
// installed.
void FailFileWrites(int count, bool whenCollected);
// The same for reads: each of the next `count` reads ends as a failure that
// may pass (the device is still there), without touching the device.
void FailFileReads(int count, bool whenCollected);

// Reads started and read collections made through the table since it was
// installed: each collection is one pass of the worker over the read.
struct FileReadCounts {
    uint32_t starts = 0;
    uint32_t collects = 0;
};
FileReadCounts ReadCounts();

// The stand-in's operations: the system's, with the peers' paths opening on
// Linux, the armed failures and the read counts.
const os::FileOps* FileTable();

// Installs the table for the lifetime of the guard.
class FileInstalled {
public:
    FileInstalled();
    ~FileInstalled();
    FileInstalled(const FileInstalled&) = delete;
    FileInstalled& operator=(const FileInstalled&) = delete;
};

// Lets the process hold as many descriptors as the system allows it, for
// tests that open hundreds of devices (Linux: raises the soft limit to the
// hard one; Windows has no such limit).
void AllowManyOpenFiles();

// System part: opens a peer's made-up path, or hands the path to the system's
// open.
OpenResult OpenPeerOrDevice(const char* utf8Path, const char16_t* utf16Path, os::FileHandle* file);

}  // namespace sim
