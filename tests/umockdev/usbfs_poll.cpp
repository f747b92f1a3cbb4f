// This process's poll(): the emulated usbfs nodes answered as the kernel
// answers them (usbfs_poll.h), every other descriptor polled as it is.
//
// The C library's headers may define poll() inline when fortified; this
// file defines the function itself.
#undef _FORTIFY_SOURCE
#include "usbfs_poll.h"

#include <dlfcn.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "usbfs_interface.h"

namespace umock {

namespace {

struct Registry {
    std::mutex mutex;
    std::vector<std::shared_ptr<PolledNode>> nodes;  // the newest last
    std::atomic<size_t> count{0};
};

// Never destroyed: poll() runs in other threads until the process ends.
Registry& Nodes()
{
    static Registry* const registry = new Registry;
    return *registry;
}

using PollFunction = int (*)(pollfd*, nfds_t, int);

int PollThroughPpoll(pollfd* fds, nfds_t count, int timeoutMs)
{
    if (timeoutMs < 0) return ppoll(fds, count, nullptr, nullptr);
    const timespec limit{timeoutMs / 1000, (timeoutMs % 1000) * 1000000L};
    return ppoll(fds, count, &limit, nullptr);
}

// The poll() this one stands in front of (a sanitizer's, or the C library's).
PollFunction NextPoll()
{
    static const PollFunction next = [] {
        void* found = dlsym(RTLD_NEXT, "poll");
        if (found == nullptr || found == reinterpret_cast<void*>(&::poll)) return &PollThroughPpoll;
        return reinterpret_cast<PollFunction>(found);
    }();
    return next;
}

// The served node fd is open on, if any. A node file removed from the
// testbed keeps its inode while a descriptor holds it, so an inode number
// found twice belongs to the newer node.
std::shared_ptr<PolledNode> NodeOf(int fd)
{
    struct stat file;
    if (fd < 0 || fstat(fd, &file) != 0) return nullptr;
    Registry& registry = Nodes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    for (auto it = registry.nodes.rbegin(); it != registry.nodes.rend(); ++it) {
        if ((*it)->device == file.st_dev && (*it)->inode == file.st_ino) return *it;
    }
    return nullptr;
}

short EventsOf(PolledNode& node, short requested)
{
    std::lock_guard<std::mutex> lock(node.mutex);
    // A node whose interface has gone is a device that has gone.
    if (node.owner == nullptr) return POLLERR | POLLHUP;
    return node.owner->PollEvents(requested);
}

int Poll(pollfd* fds, nfds_t count, int timeoutMs)
{
    const PollFunction next = NextPoll();
    if (fds == nullptr || count == 0 || Nodes().count.load(std::memory_order_acquire) == 0) {
        return next(fds, count, timeoutMs);
    }
    // Only a descriptor polled for writing is looked at (one fstat() each):
    // a usbfs node reports nothing else but an error or a hang-up, nothing
    // polls one for input, and the sockets and eventfds that GLib and the
    // library wait on, many of them, are polled for input.
    std::vector<std::shared_ptr<PolledNode>> nodes(count);
    bool any = false;
    for (nfds_t i = 0; i < count; ++i) {
        if ((fds[i].events & (POLLOUT | POLLWRNORM)) != 0) nodes[i] = NodeOf(fds[i].fd);
        any = any || nodes[i] != nullptr;
    }
    if (!any) return next(fds, count, timeoutMs);

    // A node's descriptor is polled as its eventfd, readable while the node
    // may be ready; what is reported is the interface's state, asked after
    // the wait (a wake that is stale by then is taken back, and the wait goes
    // on for what is left of the time).
    std::vector<pollfd> polled(fds, fds + count);
    for (nfds_t i = 0; i < count; ++i) {
        if (nodes[i] == nullptr) continue;
        nodes[i]->polledHere.store(true, std::memory_order_release);
        polled[i].fd = nodes[i]->wake;
        polled[i].events = POLLIN;
    }
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        int left = timeoutMs;
        if (timeoutMs > 0) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
            left = static_cast<int>(std::max<long long>(0, timeoutMs - spent));
        }
        for (pollfd& p : polled) p.revents = 0;
        const int woken = next(polled.data(), count, left);
        if (woken < 0) return woken;
        int ready = 0;
        for (nfds_t i = 0; i < count; ++i) {
            fds[i].revents = nodes[i] != nullptr ? EventsOf(*nodes[i], fds[i].events) : polled[i].revents;
            if (fds[i].revents != 0) ++ready;
        }
        if (ready > 0 || left == 0) return ready;
    }
}

}  // namespace

PolledNode::PolledNode() : wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

PolledNode::~PolledNode()
{
    if (wake >= 0) close(wake);
}

bool AnswerPolls(const std::shared_ptr<PolledNode>& node, const std::string& realPath)
{
    struct stat file;
    if (node->wake < 0 || stat(realPath.c_str(), &file) != 0) return false;
    node->device = file.st_dev;
    node->inode = file.st_ino;
    Registry& registry = Nodes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.nodes.push_back(node);
    registry.count.store(registry.nodes.size(), std::memory_order_release);
    return true;
}

void StopAnsweringPolls(const std::shared_ptr<PolledNode>& node)
{
    Registry& registry = Nodes();
    std::lock_guard<std::mutex> lock(registry.mutex);
    registry.nodes.erase(std::remove(registry.nodes.begin(), registry.nodes.end(), node), registry.nodes.end());
    registry.count.store(registry.nodes.size(), std::memory_order_release);
}

}  // namespace umock

extern "C" int poll(pollfd* fds, nfds_t count, int timeout) { return umock::Poll(fds, count, timeout); }
