/*
 * Plays the kernel's usbfs for one device node. Ioctls caught by umockdev enter at OnIoctl and are
 * sorted by Handle; a submitted URB either finishes at once or, on the IN endpoint, waits in
 * inFlight_ for a packet, a stall, a discard or an unplug. Finish moves it to done_, from where
 * Reap returns it to the client that submitted it. mutex_ guards these queues and the records the
 * tests read, and an eventfd in polled_ follows them so that poll() wakes. At destruction the gate
 * is closed before the handler is detached.
 */
#include "usbfs_interface.h"

#include <errno.h>
#include <linux/ioctl.h>
#include <linux/usb/ch9.h>
#include <linux/usbdevice_fs.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstring>

namespace umock {

namespace {

// A node polled in this process is ready only with a finished URB
// (usbfs_poll.h), and a reap that finds nothing says EAGAIN at once, as usbfs
// does. A client in another process (a child the testbed is hosted for)
// polls the plain file, always ready: there a reap that finds nothing waits
// a little for a URB to end before it says EAGAIN, so that libusb's event
// loop does not spin. A client's ioctls are served one at a time, so while
// the host is busy submitting the pause is short, else a submission would
// wait behind it.
constexpr auto kIdleReapPause = std::chrono::milliseconds(2);
constexpr auto kBusyReapPause = std::chrono::microseconds(100);
// An ioctl other than a reap within this time counts as busy: one 5 ms ago gives the 100 us pause,
// one 30 ms ago the 2 ms pause.
constexpr auto kBusyFor = std::chrono::milliseconds(20);

// The pointer-sized argument of REAPURB and DISCARDURB.
uintptr_t PointerArgument(UMockdevIoctlData* arg) { return *reinterpret_cast<uintptr_t*>(arg->data); }

// Leaves out untouched when the client's memory cannot be read, so the caller sets a default
// first.
void Get(UMockdevIoctlData* arg, void* out, size_t size)
{
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    if (data == nullptr) return;
    std::memcpy(out, data->data, size);
    g_object_unref(data);
}

void Put(UMockdevIoctlData* arg, const void* in, size_t size)
{
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, size, nullptr);
    if (data == nullptr) return;
    std::memcpy(data->data, in, size);
    g_object_unref(data);
}

// A synchronous control transfer: only the configuration is asked for this
// way; it is 1.
long SyncControl(UMockdevIoctlData* arg, int* error)
{
    UMockdevIoctlData* c = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_ctrltransfer), nullptr);
    if (c == nullptr) return -1;
    const auto* t = reinterpret_cast<const usbdevfs_ctrltransfer*>(c->data);
    long result = -1;
    *error = EPIPE;
    // Anything but this one request ends as a stall, EPIPE. The check on wLength makes sure the
    // client has room for the one byte written.
    if (t->bRequestType == USB_DIR_IN && t->bRequest == USB_REQ_GET_CONFIGURATION && t->wLength >= 1) {
        UMockdevIoctlData* data = umockdev_ioctl_data_resolve(c, offsetof(usbdevfs_ctrltransfer, data), 1, nullptr);
        if (data != nullptr) {
            data->data[0] = 1;
            g_object_unref(data);
            result = 1;
            *error = 0;
        }
    }
    g_object_unref(c);
    return result;
}

}  // namespace

// The gate belongs to the signal connection, not to this object: GLib calls DropGate when the
// closure dies, and keeps the closure alive during a call. A handler that runs late therefore
// still finds a gate to look at. The node is attached last, once everything a request needs is
// set.
UsbfsInterface::UsbfsInterface(UMockdevTestbed* testbed, std::string devnode, uint32_t devnum)
    : devnode_(std::move(devnode)),
      devnum_(devnum),
      testbed_(testbed),
      handler_(umockdev_ioctl_base_new()),
      gate_(new Gate),
      polled_(std::make_shared<PolledNode>())
{
    gate_->target = this;
    polled_->owner = this;
    // Our own reference, because the destructor still needs the testbed to detach the node.
    g_object_ref(testbed_);
    g_signal_connect_data(handler_, "handle-ioctl", G_CALLBACK(&UsbfsInterface::OnIoctl), gate_,
                          &UsbfsInterface::DropGate, GConnectFlags(0));
    umockdev_testbed_attach_ioctl(testbed_, devnode_.c_str(), handler_, nullptr);
}

UsbfsInterface::~UsbfsInterface()
{
    {
        // A poll() asking about the node now finds it gone, and one waiting
        // on it wakes.
        std::lock_guard<std::mutex> lock(polled_->mutex);
        polled_->owner = nullptr;
    }
    StopAnsweringPolls(polled_);
    // Adding to the eventfd makes it readable, which wakes a waiting poll(); a write interrupted
    // by a signal is tried again.
    const uint64_t one = 1;
    while (polled_->wake >= 0 && write(polled_->wake, &one, sizeof one) < 0 && errno == EINTR) {
    }
    {
        // umockdev may still be serving a request of a client that has ended
        // (its ioctls queued before it went): from here on handlers find the
        // gate closed, and those already inside are waited for.
        std::unique_lock<std::mutex> lock(gate_->mutex);
        gate_->target = nullptr;
        // mutex_ must not be held here, since the handlers being waited for need it to finish.
        gate_->left.wait(lock, [this] { return gate_->inside == 0; });
    }
    umockdev_testbed_detach_ioctl(testbed_, devnode_.c_str(), nullptr);
    g_signal_handlers_disconnect_by_data(handler_, gate_);
    g_object_unref(handler_);
    g_object_unref(testbed_);
    std::lock_guard<std::mutex> lock(mutex_);
    // URBs nobody reaped still hold references to their client and its data.
    for (Urb* urb : inFlight_) Release(urb);
    for (Urb* urb : done_) Release(urb);
}

gboolean UsbfsInterface::OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer data)
{
    auto* gate = static_cast<Gate*>(data);
    UsbfsInterface* self = nullptr;
    {
        std::lock_guard<std::mutex> lock(gate->mutex);
        self = gate->target;
        if (self == nullptr) return FALSE;
        // Counted under the same lock as the check of target: either the destructor sees this
        // handler inside and waits, or the handler sees the closed gate. self stays valid until
        // the count falls again.
        ++gate->inside;
    }
    const bool handled = self->Handle(client);
    std::lock_guard<std::mutex> lock(gate->mutex);
    if (--gate->inside == 0) gate->left.notify_all();
    return handled ? TRUE : FALSE;
}

void UsbfsInterface::DropGate(gpointer gate, GClosure*) { delete static_cast<Gate*>(gate); }

bool UsbfsInterface::Handle(UMockdevIoctlClient* client)
{
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    // Reaps are left out because an event loop repeats them even when idle; counting them would
    // make the host look busy all the time and keep the pause in Reap short.
    if (request != USBDEVFS_REAPURB && request != USBDEVFS_REAPURBNDELAY) {
        std::lock_guard<std::mutex> lock(mutex_);
        lastRequest_ = std::chrono::steady_clock::now();
    }
    switch (request) {
    case USBDEVFS_SUBMITURB: Submit(client); return true;
    case USBDEVFS_REAPURB:
    case USBDEVFS_REAPURBNDELAY: Reap(client); return true;
    case USBDEVFS_DISCARDURB: Discard(client); return true;
    case USBDEVFS_GET_CAPABILITIES:
    case USBDEVFS_CONNECTINFO:
    case USBDEVFS_GET_SPEED:
    case USBDEVFS_CLAIMINTERFACE:
    case USBDEVFS_RELEASEINTERFACE:
    case USBDEVFS_SETINTERFACE:
    case USBDEVFS_SETCONFIGURATION:
    case USBDEVFS_CLEAR_HALT:
    case USBDEVFS_RESET:
    case USBDEVFS_RESETEP:
    case USBDEVFS_DISCONNECT_CLAIM:
    case USBDEVFS_GETDRIVER:
    case USBDEVFS_CONTROL: Simple(client, request); return true;
    default: return false;
    }
}

// Answers the requests that need no URB, under mutex_ and in a single step. Requests without a
// case of their own, such as releasing the interface or a reset, succeed with 0 and change
// nothing.
void UsbfsInterface::Simple(UMockdevIoctlClient* client, unsigned long request)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    // The argument is the ioctl's pointer; what it points to is resolved.
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    long result = 0;
    int error = 0;
    switch (request) {
    case USBDEVFS_GET_CAPABILITIES: {
        // The first flag lets libusb submit a large transfer as one URB. The second promises that
        // finished URBs can still be reaped after an unplug, which Reap keeps by looking in done_
        // before it reports ENODEV.
        const uint32_t caps = USBDEVFS_CAP_NO_PACKET_SIZE_LIM | USBDEVFS_CAP_REAP_AFTER_DISCONNECT;
        Put(arg, &caps, sizeof caps);
        break;
    }
    case USBDEVFS_CONNECTINFO: {
        const usbdevfs_connectinfo info{devnum_, 0};
        Put(arg, &info, sizeof info);
        break;
    }
    // The speed is the ioctl's return value; nothing is written through the argument.
    case USBDEVFS_GET_SPEED: result = USB_SPEED_FULL; break;
    case USBDEVFS_CLAIMINTERFACE: ++claims_; break;
    case USBDEVFS_CLEAR_HALT: {
        unsigned endpoint = 0;
        Get(arg, &endpoint, sizeof endpoint);
        clearedHalts_.push_back(static_cast<uint8_t>(endpoint));
        break;
    }
    case USBDEVFS_GETDRIVER:
        result = -1;
        // Means that no kernel driver is bound to the interface, so there is none to detach.
        error = ENODATA;
        break;
    case USBDEVFS_CONTROL: result = SyncControl(arg, &error); break;
    default: break;
    }
    umockdev_ioctl_client_complete(client, result, error);
}

void UsbfsInterface::Submit(UMockdevIoctlClient* client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    if (unplugged_) {
        umockdev_ioctl_client_complete(client, -1, ENODEV);
        return;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* data = umockdev_ioctl_data_resolve(arg, 0, sizeof(usbdevfs_urb), nullptr);
    if (data == nullptr) {
        // The client's memory is out of reach: it has ended.
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    const auto* u = reinterpret_cast<const usbdevfs_urb*>(data->data);
    // A negative length is taken as zero, and a URB of length zero has no buffer at all; later
    // code checks for null.
    const gsize length = u->buffer_length > 0 ? static_cast<gsize>(u->buffer_length) : 0;
    UMockdevIoctlData* buffer =
        length > 0 ? umockdev_ioctl_data_resolve(data, offsetof(usbdevfs_urb, buffer), length, nullptr) : nullptr;
    if (length > 0 && buffer == nullptr) {
        g_object_unref(data);
        umockdev_ioctl_client_complete(client, -1, EFAULT);
        return;
    }
    // The Urb takes over the references to data and buffer and adds one to the client; Release
    // drops all three.
    auto* urb =
        new Urb{static_cast<UMockdevIoctlClient*>(g_object_ref(client)), data, buffer, u->type, u->endpoint, 0, 0};
    // The URB may be in done_ before the submission is answered. That is harmless to the order the
    // client sees, as mutex_ keeps a reap out until both are done.
    Settle(urb);
    umockdev_ioctl_client_complete(client, 0, 0);
}

// Decides what becomes of a new URB, with mutex_ held. A waiting stall comes first, so a stalled
// transfer leaves no entry in writes_ or controls_. OUT and control URBs finish here, and only IN
// URBs stay in flight.
void UsbfsInterface::Settle(Urb* urb)
{
    const int length = urb->buffer != nullptr ? urb->buffer->data_len : 0;
    uint8_t* bytes = urb->buffer != nullptr ? urb->buffer->data : nullptr;
    if (TakeStall(urb->type == USBDEVFS_URB_TYPE_CONTROL ? kControlEndpoint : urb->endpoint)) {
        Finish(urb, -EPIPE, 0);
    } else if (urb->type == USBDEVFS_URB_TYPE_CONTROL && length >= 8) {
        // The buffer is the setup packet followed by the data stage; the
        // length reported excludes the setup packet.
        ControlRecord record;
        std::memcpy(record.setup, bytes, 8);
        // Bytes 6 and 7 are wLength, low byte first. A 12-byte buffer with 4 and 0 there gives
        // min(12 - 8, 4) = 4 data bytes; the minimum keeps a larger wLength from reaching past the
        // buffer.
        const int stage = std::min(length - 8, record.setup[6] | (record.setup[7] << 8));
        if ((record.setup[0] & USB_DIR_IN) != 0) {
            Bytes answer;
            // With no answer queued the read succeeds with zero bytes; each queued answer serves
            // one request.
            if (!answers_.empty()) {
                answer = answers_.front();
                answers_.pop_front();
            }
            const int n = std::min(stage, static_cast<int>(answer.size()));
            if (n > 0) std::memcpy(bytes + 8, answer.data(), static_cast<size_t>(n));
            controls_.push_back(record);
            Finish(urb, 0, n);
        } else {
            record.data.assign(bytes + 8, bytes + 8 + stage);
            controls_.push_back(record);
            Finish(urb, 0, stage);
        }
    } else if (urb->endpoint == kOutEndpoint) {
        writes_.emplace_back(bytes, bytes + length);
        writeTimes_.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now().time_since_epoch()).count());
        Finish(urb, 0, length);
    } else if (urb->endpoint == kInEndpoint) {
        // Queued first and then matched, so packets that came before this read are delivered in
        // order.
        inFlight_.push_back(urb);
        ServeIn();
    } else {
        Finish(urb, -EPIPE, 0);
    }
}

// Pairs the oldest read with the oldest packet until one side runs out; called with mutex_ held
// when either side grows. Two reads and three packets finish both reads and keep the third packet
// for the next submission.
void UsbfsInterface::ServeIn()
{
    while (!inFlight_.empty() && !inPackets_.empty()) {
        Urb* urb = inFlight_.front();
        inFlight_.pop_front();
        const Bytes packet = std::move(inPackets_.front());
        inPackets_.pop_front();
        // A packet longer than the read's buffer is cut to fit, and the rest is dropped.
        const int n = std::min(static_cast<int>(packet.size()), urb->buffer != nullptr ? urb->buffer->data_len : 0);
        if (n > 0) std::memcpy(urb->buffer->data, packet.data(), static_cast<size_t>(n));
        Finish(urb, 0, n);
    }
}

// Expects mutex_ held and the URB already out of inFlight_, or it would be in both queues and
// released twice. Status is zero or a negative errno, as usbfs reports it in the URB.
void UsbfsInterface::Finish(Urb* urb, int status, int actual)
{
    urb->status = status;
    urb->actual = actual;
    auto* u = reinterpret_cast<usbdevfs_urb*>(urb->urb->data);
    u->status = status;
    u->actual_length = actual;
    done_.push_back(urb);
    ready_.notify_all();
    UpdateWake();
}

// Uses up one stall per URB: two stalls queued for an endpoint fail its next two transfers.
bool UsbfsInterface::TakeStall(uint8_t endpoint)
{
    const auto it = std::find(stalls_.begin(), stalls_.end(), endpoint);
    if (it == stalls_.end()) return false;
    stalls_.erase(it);
    return true;
}

UsbfsInterface::Urb* UsbfsInterface::TakeDone(UMockdevIoctlClient* client)
{
    // Takes the oldest finished URB of this client only, since an address means nothing in another
    // client's memory.
    const auto it = std::find_if(done_.begin(), done_.end(), [client](const Urb* u) { return u->client == client; });
    if (it == done_.end()) return nullptr;
    Urb* urb = *it;
    done_.erase(it);
    UpdateWake();
    return urb;
}

void UsbfsInterface::Reap(UMockdevIoctlClient* client)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Urb* urb = TakeDone(client);
    if (urb == nullptr && !polled_->polledHere.load(std::memory_order_acquire)) {
        const bool busy = std::chrono::steady_clock::now() - lastRequest_ < kBusyFor;
        // The wait lets go of mutex_, so a packet, a discard or an unplug can finish a URB
        // meanwhile. Another client's URB wakes the wait but does not end it.
        ready_.wait_for(lock, busy ? kBusyReapPause : kIdleReapPause, [&] {
            return std::any_of(done_.begin(), done_.end(), [client](const Urb* u) { return u->client == client; });
        });
        urb = TakeDone(client);
    }
    if (urb == nullptr) {
        // usbfs says ENODEV once a gone device has nothing left to reap.
        umockdev_ioctl_client_complete(client, -1, unplugged_ ? ENODEV : EAGAIN);
        return;
    }
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    UMockdevIoctlData* pointer = umockdev_ioctl_data_resolve(arg, 0, sizeof(void*), nullptr);
    if (pointer == nullptr) {
        // The client's memory is out of reach: it has ended.
        umockdev_ioctl_client_complete(client, -1, EFAULT);
    } else {
        // Hands the client the address of the very usbdevfs_urb it submitted, by which it
        // recognizes the transfer.
        umockdev_ioctl_data_set_ptr(pointer, 0, urb->urb);
        umockdev_ioctl_client_complete(client, 0, 0);
        g_object_unref(pointer);
    }
    // Reached on failure too: the URB has left done_, so nothing else would free it.
    Release(urb);
}

void UsbfsInterface::Discard(UMockdevIoctlClient* client)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const uintptr_t address = PointerArgument(umockdev_ioctl_client_get_arg(client));
    // Compares the client as well, because two processes can use the same address.
    const auto it = std::find_if(inFlight_.begin(), inFlight_.end(),
                                 [&](const Urb* u) { return u->client == client && u->urb->client_addr == address; });
    if (it == inFlight_.end()) {
        // A URB that has already finished is no longer in flight and gets this answer too; the
        // client still reaps it.
        umockdev_ioctl_client_complete(client, -1, EINVAL);
        return;
    }
    Urb* urb = *it;
    inFlight_.erase(it);
    // A discarded URB is not gone: it goes through done_ with -ENOENT, and the client has to reap
    // it.
    Finish(urb, -ENOENT, 0);
    umockdev_ioctl_client_complete(client, 0, 0);
}

void UsbfsInterface::Release(Urb* urb)
{
    if (urb->buffer != nullptr) g_object_unref(urb->buffer);
    g_object_unref(urb->urb);
    g_object_unref(urb->client);
    delete urb;
}

void UsbfsInterface::FeedIn(const Bytes& packet)
{
    std::lock_guard<std::mutex> lock(mutex_);
    inPackets_.push_back(packet);
    ServeIn();
}

void UsbfsInterface::AnswerControl(const Bytes& answer)
{
    std::lock_guard<std::mutex> lock(mutex_);
    answers_.push_back(answer);
}

// Fails a transfer in flight at once, or else the next one submitted. Only IN URBs are ever in
// flight, so a stall of the OUT or control endpoint always waits in stalls_.
void UsbfsInterface::Stall(uint8_t endpoint)
{
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it =
        std::find_if(inFlight_.begin(), inFlight_.end(), [endpoint](const Urb* u) { return u->endpoint == endpoint; });
    if (it == inFlight_.end()) {
        stalls_.push_back(endpoint);
        return;
    }
    Urb* urb = *it;
    inFlight_.erase(it);
    Finish(urb, -EPIPE, 0);
}

void UsbfsInterface::Unplug()
{
    std::lock_guard<std::mutex> lock(mutex_);
    // Set for good; from here on submissions and simple requests get ENODEV, while URBs already
    // finished can still be reaped.
    unplugged_ = true;
    while (!inFlight_.empty()) {
        Urb* urb = inFlight_.front();
        inFlight_.pop_front();
        Finish(urb, -ESHUTDOWN, 0);
    }
    // Needed when nothing was in flight: Finish did not run then, and a waiting poll() has to
    // learn of the unplug.
    UpdateWake();
}

void UsbfsInterface::AnswerPollsOnNode()
{
    // The node's path under the testbed's root directory, where the file really lies.
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    AnswerPolls(polled_, std::string(root) + devnode_);
    g_free(root);
}

short UsbfsInterface::PollEvents(short requested)
{
    std::lock_guard<std::mutex> lock(mutex_);
    // A client may have ended since the last change, and its URBs stop counting without any call
    // here, so the eventfd is brought up to date first.
    UpdateWake();
    short events = 0;
    // usbfs signals a URB ready to reap as writable, even for IN transfers. Error and hang-up
    // below are reported whether requested or not, as poll() defines them.
    if (Completed()) events |= static_cast<short>(requested & (POLLOUT | POLLWRNORM));
    if (unplugged_) events |= POLLERR | POLLHUP;
    return events;
}

// A finished URB waits to be reaped (URBs of a client that has ended, never
// to be reaped, do not count).
bool UsbfsInterface::Completed() const
{
    return std::any_of(done_.begin(), done_.end(),
                       [](const Urb* u) { return umockdev_ioctl_client_get_connected(u->client) != FALSE; });
}

// Keeps the node's eventfd readable exactly while poll() would report the
// node.
void UsbfsInterface::UpdateWake()
{
    const bool ready = unplugged_ || Completed();
    // Writes only on a change, so several finished URBs leave the counter at 1 and one read clears
    // it.
    if (ready == woken_ || polled_->wake < 0) return;
    uint64_t value = 1;
    const ssize_t n = ready ? write(polled_->wake, &value, sizeof value) : read(polled_->wake, &value, sizeof value);
    // A read finding the counter at zero already (EAGAIN) leaves it so too.
    if (n == static_cast<ssize_t>(sizeof value) || (!ready && n < 0 && errno == EAGAIN)) woken_ = ready;
}

// Returns a copy made under the lock, as the other getters do, so a test can look at it while more
// transfers arrive.
std::vector<Bytes> UsbfsInterface::Writes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writes_;
}

std::vector<double> UsbfsInterface::WriteTimes() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return writeTimes_;
}

std::vector<ControlRecord> UsbfsInterface::Controls() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return controls_;
}

std::vector<uint8_t> UsbfsInterface::ClearedHalts() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return clearedHalts_;
}

// Can be above zero only for the IN endpoint, and falls to zero on Unplug.
size_t UsbfsInterface::InFlight(uint8_t endpoint) const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<size_t>(std::count_if(inFlight_.begin(), inFlight_.end(),
                                             [endpoint](const Urb* u) { return u->endpoint == endpoint; }));
}

size_t UsbfsInterface::Claims() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return claims_;
}

}  // namespace umock
