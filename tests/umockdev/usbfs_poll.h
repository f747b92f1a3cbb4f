// poll() on the emulated usbfs nodes, answered as the kernel answers it.
// umockdev's device nodes are regular files, which poll() reports ready all
// the time; a usbfs node is ready for writing only while a finished URB of
// its file waits to be reaped, and reports an error and a hang-up once its
// device is gone. libusb's event handling polls every open device's node and
// reaps each one reported ready, holding its list of open devices while it
// does, so always-ready nodes would keep it reaping every open interface on
// every pass.
//
// This process's poll() (defined in usbfs_poll.cpp, so that the libusb and
// GLib code loaded into it calls it) answers for every node an interface
// serves in it: such a descriptor is polled as the interface's eventfd,
// which the interface keeps readable while the node would be ready, and the
// events reported are the interface's own state (UsbfsInterface::PollEvents).
// Every other descriptor is polled as it is. A program that only hosts the
// testbed for a child process that uses the nodes has no node open itself:
// the child sees the plain files, and the interface's reaps pace it.
#pragma once
#include <sys/types.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

namespace umock {

class UsbfsInterface;

// One served node, shared by its interface and the poll() calls asking
// about it, so that a poll() still waiting when the interface goes finds the
// node gone instead of freed.
struct PolledNode {
    PolledNode();
    ~PolledNode();
    PolledNode(const PolledNode&) = delete;
    PolledNode& operator=(const PolledNode&) = delete;

    const int wake;  // eventfd, readable while poll() may report the node
    std::mutex mutex;
    UsbfsInterface* owner = nullptr;  // null once the interface has gone; under mutex
    // poll() in this process has been asked about the node.
    std::atomic<bool> polledHere{false};
    dev_t device = 0;  // of the node's file, as fstat() gives it
    ino_t inode = 0;
};

// From now on poll() answers for the node whose file is at realPath (the
// path without umockdev's redirection); false if the file is not there.
bool AnswerPolls(const std::shared_ptr<PolledNode>& node, const std::string& realPath);
// poll() no longer answers for the node.
void StopAnsweringPolls(const std::shared_ptr<PolledNode>& node);

}  // namespace umock
