/*
 * Simulates USB devices in memory behind a table of USB operations. The table's functions turn a
 * handle back into its device; a started transfer is either ended at once or queued in the device
 * until something ends it: the feeding thread, the device's own thread, a shared host thread
 * working in 1 ms frames, or an explicit call from the test. Whichever it is, Settle works out the
 * result and the caller's overlapped record carries it. A device's state is guarded by its own
 * lock, which may be held while taking the host's list lock, but not the other way round.
 */
#include "sim/sim_usb.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace sim {

namespace {

// Plugged devices by path. Lock order: registry, then a device's own lock.
std::mutex registryMutex;
std::vector<SimDevice*>& Registry()
{
    static std::vector<SimDevice*> devices;
    return devices;
}

uint64_t NowMs()
{
    using namespace std::chrono;
    return static_cast<uint64_t>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// A device's file handle is its address; its interface handle the address + 1.
os::UsbHandle FileOf(SimDevice* d) { return static_cast<os::UsbHandle>(reinterpret_cast<uintptr_t>(d)); }
os::UsbHandle InterfaceOf(SimDevice* d) { return FileOf(d) + 1; }
// Clearing the lowest bit makes both handles lead to the device: with the device at 0x1000, the
// file handle 0x1000 and the interface handle 0x1001 both give 0x1000. This relies on the object's
// address being even, which its alignment ensures.
SimDevice* DeviceOf(os::UsbHandle h) { return reinterpret_cast<SimDevice*>(static_cast<uintptr_t>(h & ~uint64_t{1})); }

OpenResult OpOpenFile(const char* path, os::UsbHandle* file)
{
    *file = 0;
    // Held through the device's OpenFile, so a device being destroyed cannot leave the registry,
    // and go away, in the middle of an open. If two devices share a path, the one made first is
    // found.
    std::lock_guard<std::mutex> guard(registryMutex);
    for (SimDevice* d : Registry()) {
        if (d->Path() == path) return d->OpenFile(file);
    }
    return OpenResult::NotPresent;
}
void OpCloseFile(os::UsbHandle file)
{
    if (file != 0) DeviceOf(file)->CloseFile();
}
bool OpInitialize(os::UsbHandle file, os::UsbHandle* iface) { return DeviceOf(file)->Initialize(iface); }
void OpFree(os::UsbHandle iface)
{
    if (iface != 0) DeviceOf(iface)->Free();
}
bool OpGetDescriptor(os::UsbHandle iface, uint8_t type, uint8_t, uint16_t, uint8_t* buffer, uint32_t length,
                     uint32_t* transferred)
{
    return DeviceOf(iface)->GetDescriptor(type, buffer, length, transferred);
}
bool OpQueryPipe(os::UsbHandle iface, uint8_t alt, uint8_t index, os::UsbPipeInfo* info)
{
    return DeviceOf(iface)->QueryPipe(alt, index, info);
}
// The value is dropped; the device records just the pipe and the policy number.
bool OpSetPipePolicy(os::UsbHandle iface, uint8_t pipe, uint32_t policy, uint32_t, void*)
{
    return DeviceOf(iface)->SetPipePolicy(pipe, policy);
}
os::UsbResult OpReadPipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                         os::UsbOverlapped* ov)
{
    return DeviceOf(iface)->Start(Kind::Read, pipe, nullptr, buffer, length, transferred, ov);
}
os::UsbResult OpWritePipe(os::UsbHandle iface, uint8_t pipe, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                          os::UsbOverlapped* ov)
{
    return DeviceOf(iface)->Start(Kind::Write, pipe, nullptr, buffer, length, transferred, ov);
}
os::UsbResult OpControlTransfer(os::UsbHandle iface, os::UsbSetup setup, uint8_t* buffer, uint32_t length,
                                uint32_t* transferred, os::UsbOverlapped* ov)
{
    return DeviceOf(iface)->Start(Kind::Control, 0, &setup, buffer, length, transferred, ov);
}
bool OpAbortPipe(os::UsbHandle iface, uint8_t pipe) { return DeviceOf(iface)->AbortPipe(pipe); }
std::atomic<uint64_t> collects{0};

// The handle is not needed, because the outcome lies in the record. Each call is counted, whatever
// it returns; relaxed order will do for a plain tally.
os::UsbResult OpCollect(os::UsbHandle, os::UsbOverlapped* ov, uint32_t* transferred)
{
    collects.fetch_add(1, std::memory_order_relaxed);
    return os::UsbOverlappedCollect(ov, transferred);
}

const os::UsbOps table = {
    OpOpenFile, OpCloseFile, OpInitialize,      OpFree,      OpGetDescriptor, OpQueryPipe, OpSetPipePolicy,
    OpReadPipe, OpWritePipe, OpControlTransfer, OpAbortPipe, OpCollect,
};

int KindIndex(Kind kind) { return static_cast<int>(kind); }

}  // namespace

const os::UsbOps* Table() { return &table; }

SimDevice::SimDevice(std::string path)
    : path_(std::move(path)), pipes_{{os::kUsbPipeInterrupt, kInEndpoint}, {os::kUsbPipeInterrupt, kOutEndpoint}}
{
    // Registered last, since from here on another thread can find the device by its path and open
    // it.
    std::lock_guard<std::mutex> guard(registryMutex);
    Registry().push_back(this);
}

// Takes the device down in steps: its own thread is stopped, the host lets go of it, the path
// disappears, and then the transfers still pending are failed so that nobody is left waiting on
// their records.
SimDevice::~SimDevice()
{
    SimHost* host = nullptr;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
        host = host_;
    }
    wake_.notify_all();
    if (thread_.joinable()) thread_.join();
    // Called without the device's lock: Leave waits for a frame being served, and that frame needs
    // the device's lock in EndDue, so holding it here would deadlock.
    if (host != nullptr) host->Leave(this);
    {
        std::lock_guard<std::mutex> guard(registryMutex);
        auto& devices = Registry();
        devices.erase(std::remove(devices.begin(), devices.end(), this), devices.end());
    }
    std::lock_guard<std::mutex> guard(mutex_);
    FailAll(os::UsbResult::Failure);
}

void SimDevice::SetPipes(std::vector<os::UsbPipeInfo> pipes)
{
    std::lock_guard<std::mutex> guard(mutex_);
    pipes_ = std::move(pipes);
}

void SimDevice::SetOpenResult(OpenResult result)
{
    std::lock_guard<std::mutex> guard(mutex_);
    openResult_ = result;
}

void SimDevice::SetInitializeFails(bool fails)
{
    std::lock_guard<std::mutex> guard(mutex_);
    initializeFails_ = fails;
}

void SimDevice::SetRelease(uint16_t bcdDevice)
{
    std::lock_guard<std::mutex> guard(mutex_);
    release_ = bcdDevice;
}

void SimDevice::SetDescriptorFails(bool fails)
{
    std::lock_guard<std::mutex> guard(mutex_);
    descriptorFails_ = fails;
}

// While held, Free blocks, which lets a test stretch out a cancellation. CloseFile and AbortPipe
// do not look at the hold.
void SimDevice::HoldCancel(bool hold)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        cancelHeld_ = hold;
    }
    cancelLifted_.notify_all();
}

void SimDevice::SetCompletion(Completion mode, uint32_t delayMs)
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        mode_ = mode;
        delayMs_ = delayMs;
        // The thread starts at the first switch to this mode and then stays until the device is
        // destroyed; in other modes it ends no transfers. Checking and starting under the lock
        // keeps two callers from starting it twice.
        if (mode == Completion::Thread && !thread_.joinable()) thread_ = std::thread([this] { RunThread(); });
    }
    wake_.notify_all();
}

void SimDevice::UseHost(SimHost* host, uint32_t delayMs)
{
    std::lock_guard<std::mutex> guard(mutex_);
    mode_ = Completion::Host;
    delayMs_ = delayMs;
    host_ = host;
    // Transfers queued under an earlier mode would otherwise wait until the next start or packet
    // brought the device to the host's notice.
    TellHost();
}

// The caller holds mutex_. One transfer that can end is enough to list the device, because EndDue
// goes through all of its pending ones.
void SimDevice::TellHost()
{
    if (mode_ != Completion::Host || host_ == nullptr) return;
    for (const Transfer& t : pending_) {
        if (CanEnd(t)) {
            host_->Due(this);
            return;
        }
    }
}

// Called by the host thread with the time of the frame boundary. Sets more when a transfer could
// end but is too young, which asks for another frame. A read without a packet does not set it;
// FeedIn lists the device again when data comes.
size_t SimDevice::EndDue(uint64_t nowMs, bool* more)
{
    std::lock_guard<std::mutex> guard(mutex_);
    *more = false;
    if (mode_ != Completion::Host) return 0;
    size_t ended = 0;
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (!CanEnd(*it)) {
            ++it;
            continue;
        }
        // Ends in the first frame after the one it started in (and the delay).
        if (it->startedMs + delayMs_ >= nowMs) {
            *more = true;
            ++it;
            continue;
        }
        uint32_t count = 0;
        const os::UsbResult result = Settle(*it, &count);
        os::UsbOverlappedFinish(it->ov, result, count);
        it = pending_.erase(it);
        ++ended;
    }
    return ended;
}

// Outcomes queue up per kind and are used in order, one for each start of that kind.
void SimDevice::PlanNext(Kind kind, Outcome outcome)
{
    std::lock_guard<std::mutex> guard(mutex_);
    plans_[KindIndex(kind)].push_back(outcome);
}

void SimDevice::FeedIn(std::vector<uint8_t> packet)
{
    // A longer packet is cut, not split. An empty one is kept and ends a read successfully with a
    // count of 0.
    if (packet.size() > kPacketSize) packet.resize(kPacketSize);
    {
        std::lock_guard<std::mutex> guard(mutex_);
        inPackets_.push_back(std::move(packet));
        // A read waiting for data ends here, on the feeding thread.
        if (mode_ == Completion::Inline) EndReady(false);
        TellHost();
    }
    wake_.notify_all();
}

// Answers are used in order by control transfers that read from the device and end successfully.
// With none queued, such a transfer succeeds with no data.
void SimDevice::AnswerControl(std::vector<uint8_t> answer)
{
    std::lock_guard<std::mutex> guard(mutex_);
    answers_.push_back(std::move(answer));
}

// Example: read A, read B and write W are pending with one packet at hand, so A and W can end. A
// limit of 1 ends A, or W when reversed; without a tight limit, reversing finishes W before A.
size_t SimDevice::CompleteHeld(bool reverse, size_t limit)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Which transfers end: the first or last `limit` of those that can.
    // Each read that ends successfully takes one of the packets at hand.
    std::vector<size_t> chosen;
    size_t packets = inPackets_.size();
    for (size_t i = 0; i < pending_.size(); ++i) {
        const Transfer& t = pending_[i];
        // CanEnd would accept both of two reads while one packet is left. Counting packets down
        // keeps Settle from taking one from an empty queue.
        if (t.kind == Kind::Read && t.outcome.result == os::UsbResult::Success) {
            if (packets == 0) continue;
            --packets;
        }
        chosen.push_back(i);
    }
    if (chosen.size() > limit) {
        if (reverse) {
            chosen.erase(chosen.begin(), chosen.end() - static_cast<std::ptrdiff_t>(limit));
        } else {
            chosen.resize(limit);
        }
    }
    // Settled in submission order, so that reads take their packets in order;
    // then finished in the order asked for.
    struct Ended {
        os::UsbOverlapped* ov;
        os::UsbResult result;
        uint32_t count;
    };
    std::vector<Ended> ended;
    for (size_t i : chosen) {
        uint32_t count = 0;
        const os::UsbResult result = Settle(pending_[i], &count);
        ended.push_back({pending_[i].ov, result, count});
    }
    // Erased from the back so that the remaining indices stay right: with 0 and 2 chosen, erasing
    // 0 first would move the other transfer to index 1.
    for (size_t k = chosen.size(); k-- > 0;) pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(chosen[k]));
    if (reverse) std::reverse(ended.begin(), ended.end());
    for (const Ended& e : ended) os::UsbOverlappedFinish(e.ov, e.result, e.count);
    return ended.size();
}

// Pending transfers end with GeneralFailure here, unlike the plain Failure of a close or an abort.
// Later opens report NotPresent and later starts fail, though the device still counts as open
// until it is closed.
void SimDevice::Unplug()
{
    std::lock_guard<std::mutex> guard(mutex_);
    plugged_ = false;
    FailAll(os::UsbResult::GeneralFailure);
}

size_t SimDevice::Pending() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return pending_.size();
}

size_t SimDevice::Pending(Kind kind) const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return static_cast<size_t>(
        std::count_if(pending_.begin(), pending_.end(), [kind](const Transfer& t) { return t.kind == kind; }));
}

std::vector<std::vector<uint8_t>> SimDevice::Writes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return writes_;
}

std::vector<std::vector<uint8_t>> SimDevice::TakeWrites()
{
    std::lock_guard<std::mutex> guard(mutex_);
    std::vector<std::vector<uint8_t>> taken;
    taken.swap(writes_);
    // Cleared together with the writes, because entry i of one list belongs to entry i of the
    // other.
    writePipes_.clear();
    return taken;
}

std::vector<uint8_t> SimDevice::WritePipes() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return writePipes_;
}

std::vector<ControlRecord> SimDevice::Controls() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return controls_;
}

std::vector<std::pair<uint8_t, uint32_t>> SimDevice::Policies() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return policies_;
}

std::vector<uint8_t> SimDevice::Aborts() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return aborts_;
}

bool SimDevice::IsOpen() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return open_;
}

int SimDevice::Opens() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return opens_;
}

OpenResult SimDevice::OpenFile(os::UsbHandle* file)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!plugged_) return OpenResult::NotPresent;
    if (openResult_ != OpenResult::Ok) return openResult_;
    // Opened without sharing: a second opener is refused, as by the system.
    if (open_) return OpenResult::AccessDenied;
    open_ = true;
    // Counts successful opens; refused ones return earlier.
    ++opens_;
    *file = FileOf(this);
    return OpenResult::Ok;
}

void SimDevice::CloseFile()
{
    std::lock_guard<std::mutex> guard(mutex_);
    open_ = false;
    initialized_ = false;
    FailAll(os::UsbResult::Failure);
}

bool SimDevice::Initialize(os::UsbHandle* iface)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (initializeFails_ || !open_ || !plugged_) return false;
    initialized_ = true;
    *iface = InterfaceOf(this);
    return true;
}

void SimDevice::Free()
{
    std::unique_lock<std::mutex> lock(mutex_);
    // The wait gives up the lock and initialized_ is still true, so transfers can go on starting
    // and ending while the cancellation is held.
    cancelLifted_.wait(lock, [&] { return !cancelHeld_; });
    initialized_ = false;
    // Transfers in progress are cancelled.
    FailAll(os::UsbResult::Failure);
}

bool SimDevice::GetDescriptor(uint8_t type, uint8_t* buffer, uint32_t length, uint32_t* transferred)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (descriptorFails_ || !initialized_ || type != 1) return false;
    uint8_t descriptor[18] = {18, 1, 0x00, 0x02, 0, 0, 0, 64, 0x34, 0x12, 0x78, 0x56};
    // The release goes in low byte first: 0x0102 is stored as 0x02, 0x01. A caller asking for
    // fewer than 18 bytes gets the beginning and the shorter count.
    descriptor[12] = static_cast<uint8_t>(release_ & 0xFF);
    descriptor[13] = static_cast<uint8_t>(release_ >> 8);
    descriptor[17] = 1;
    const uint32_t n = std::min<uint32_t>(length, sizeof descriptor);
    std::memcpy(buffer, descriptor, n);
    *transferred = n;
    return true;
}

bool SimDevice::QueryPipe(uint8_t alt, uint8_t index, os::UsbPipeInfo* info)
{
    std::lock_guard<std::mutex> guard(mutex_);
    if (!initialized_ || alt != 0 || index >= pipes_.size()) return false;
    *info = pipes_[index];
    return true;
}

bool SimDevice::SetPipePolicy(uint8_t pipe, uint32_t policy)
{
    std::lock_guard<std::mutex> guard(mutex_);
    // Recorded even if the interface is not initialized and the call then returns false; AbortPipe
    // logs its calls the same way.
    policies_.push_back({pipe, policy});
    return initialized_;
}

// Begins a transfer and either ends it now or queues it. Pending transfers keep the raw buffer and
// record pointers, so both must stay valid until the record is finished. transferred is written
// just on immediate success, in which case the record is left untouched.
os::UsbResult SimDevice::Start(Kind kind, uint8_t pipe, const os::UsbSetup* setup, uint8_t* buffer, uint32_t length,
                               uint32_t* transferred, os::UsbOverlapped* ov)
{
    std::unique_lock<std::mutex> lock(mutex_);
    Outcome outcome;
    auto& plans = plans_[KindIndex(kind)];
    // The planned outcome is used up even if the start then fails because the device is unplugged
    // or not initialized.
    if (!plans.empty()) {
        outcome = plans.front();
        plans.pop_front();
    }
    if (!plugged_ || !initialized_) return os::UsbResult::Failure;
    // A refusal must not look like success, so a refused plan whose result was left at Success
    // reports Failure.
    if (outcome.refused) return outcome.result == os::UsbResult::Success ? os::UsbResult::Failure : outcome.result;

    Transfer t{kind, pipe, {}, buffer, length, ov, outcome, NowMs()};
    if (setup != nullptr) std::memcpy(t.setup, setup, sizeof t.setup);
    // Logged at the start, with the data copied, so a write shows up even if it later fails or is
    // aborted. A refused one has already returned and does not.
    if (kind == Kind::Write) {
        writes_.emplace_back(buffer, buffer + length);
        writePipes_.push_back(pipe);
    } else if (kind == Kind::Control) {
        ControlRecord record;
        std::memcpy(record.setup, t.setup, sizeof record.setup);
        // The top bit of the first setup byte marks a transfer from device to host. Its buffer
        // holds nothing to record yet, so data is copied only when the bit is clear.
        if ((t.setup[0] & 0x80) == 0) record.data.assign(buffer, buffer + length);
        controls_.push_back(std::move(record));
    }

    if (mode_ == Completion::Inline && CanEnd(t)) {
        uint32_t count = 0;
        const os::UsbResult result = Settle(t, &count);
        if (result == os::UsbResult::Success) {
            *transferred = count;
            return result;
        }
        // A failure ends the transfer through its record before the call
        // returns, as a transfer the system reports pending but ends at once.
        os::UsbOverlappedFinish(ov, result, 0);
        return os::UsbResult::Pending;
    }
    // Queued before the host is told, because TellHost searches pending_ for something that can
    // end.
    pending_.push_back(t);
    if (CanEnd(t)) TellHost();
    lock.unlock();
    wake_.notify_all();
    return os::UsbResult::Pending;
}

bool SimDevice::AbortPipe(uint8_t pipe)
{
    std::lock_guard<std::mutex> guard(mutex_);
    aborts_.push_back(pipe);
    for (auto it = pending_.begin(); it != pending_.end();) {
        // Control transfers are queued with pipe 0, so the kind is checked as well to keep an
        // abort of pipe 0 from ending them.
        if (it->kind != Kind::Control && it->pipe == pipe) {
            os::UsbOverlappedFinish(it->ov, os::UsbResult::Failure, 0);
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    return initialized_;
}

// A transfer planned to fail needs no data; a successful read needs a packet. The answer can
// change after every Settle, so loops ask again for each transfer.
bool SimDevice::CanEnd(const Transfer& t) const
{
    if (t.outcome.result != os::UsbResult::Success) return true;
    return t.kind != Kind::Read || !inPackets_.empty();
}

// Works out the result and moves the data, under the caller's lock. A successful read takes the
// front packet without checking, so the caller must first know there is one. The whole packet is
// used up: reading 4 bytes of an 8-byte packet loses the other 4.
os::UsbResult SimDevice::Settle(const Transfer& t, uint32_t* count)
{
    *count = 0;
    if (t.outcome.result != os::UsbResult::Success) return t.outcome.result;
    uint32_t n = t.length;
    if (t.kind == Kind::Read) {
        const std::vector<uint8_t> packet = std::move(inPackets_.front());
        inPackets_.pop_front();
        n = std::min<uint32_t>(n, static_cast<uint32_t>(packet.size()));
        if (n > 0) std::memcpy(t.buffer, packet.data(), n);
    } else if (t.kind == Kind::Control && (t.setup[0] & 0x80) != 0) {
        n = 0;
        if (!answers_.empty()) {
            const std::vector<uint8_t> answer = std::move(answers_.front());
            answers_.pop_front();
            n = std::min<uint32_t>(t.length, static_cast<uint32_t>(answer.size()));
            if (n > 0) std::memcpy(t.buffer, answer.data(), n);
        }
    }
    // A planned length can shorten the reported count but not raise it, and a negative one leaves
    // it alone. The buffer was filled before: with a planned 5 and an 8-byte packet, 8 bytes are
    // copied and 5 reported.
    if (t.outcome.length >= 0) n = std::min<uint32_t>(n, static_cast<uint32_t>(t.outcome.length));
    *count = n;
    return os::UsbResult::Success;
}

// Ends the first transfer that can end in two steps, publishing the result and signalling the
// event after a pause, so a test can act in between. Returns false at once, with marked unchanged,
// if none can end.
bool SimDevice::CompleteHeldPausing(uint32_t pauseMs, std::atomic<bool>* marked)
{
    os::WaitHandle event = 0;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        auto it = pending_.begin();
        while (it != pending_.end() && !CanEnd(*it)) ++it;
        if (it == pending_.end()) return false;
        uint32_t count = 0;
        const os::UsbResult result = Settle(*it, &count);
        // The event is kept by itself because the record must not be touched once its result is
        // published.
        event = os::UsbOverlappedPublish(it->ov, result, count);
        pending_.erase(it);
    }
    marked->store(true);
    // Outside the lock: the host may reuse the record meanwhile.
    std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
    os::UsbOverlappedSignal(event);
    return true;
}

void SimDevice::EndReady(bool respectDelay)
{
    const uint64_t now = NowMs();
    for (auto it = pending_.begin(); it != pending_.end();) {
        // The subtraction cannot wrap: start times are stamped under the same lock, on a steady
        // clock, so now is not earlier than any of them.
        if (!CanEnd(*it) || (respectDelay && now - it->startedMs < delayMs_)) {
            ++it;
            continue;
        }
        uint32_t count = 0;
        const os::UsbResult result = Settle(*it, &count);
        os::UsbOverlappedFinish(it->ov, result, count);
        it = pending_.erase(it);
    }
}

// The caller holds mutex_. Queued packets, answers and plans stay, so after a close they are still
// there for the next open.
void SimDevice::FailAll(os::UsbResult result)
{
    for (const Transfer& t : pending_) os::UsbOverlappedFinish(t.ov, result, 0);
    pending_.clear();
}

void SimDevice::RunThread()
{
    std::unique_lock<std::mutex> lock(mutex_);
    while (!stop_) {
        if (mode_ == Completion::Thread) EndReady(true);
        // Sleeps until the first transfer that can end has waited out its
        // delay, or until something new arrives (a transfer, a packet, a
        // change of mode). Reads left waiting for packets cost no wake-ups, so
        // hundreds of idle simulated devices leave the processor to the host.
        const uint64_t due = NextDueMs();
        if (due == UINT64_MAX) {
            wake_.wait_for(lock, std::chrono::milliseconds(200));
        } else {
            const uint64_t now = NowMs();
            // A due time that passed since EndReady ran gives a wait of zero, and the next round
            // ends the transfer.
            wake_.wait_for(lock, std::chrono::milliseconds(due > now ? due - now : 0));
        }
    }
}

// UINT64_MAX means nothing to wait for: another mode is set, or no pending transfer can end yet.
uint64_t SimDevice::NextDueMs() const
{
    if (mode_ != Completion::Thread) return UINT64_MAX;
    uint64_t due = UINT64_MAX;
    for (const Transfer& t : pending_) {
        if (CanEnd(t)) due = std::min(due, t.startedMs + delayMs_);
    }
    return due;
}

uint64_t Collects() { return collects.load(std::memory_order_relaxed); }

// The thread may run before the constructor has finished, so the members Run uses have to be
// declared ahead of thread_.
SimHost::SimHost(void (*onThreadStart)()) : onThreadStart_(onThreadStart), thread_([this] { Run(); }) {}

// Devices keep a plain pointer to their host and call Leave when destroyed, so the host must
// outlive the devices that use it.
SimHost::~SimHost()
{
    {
        std::lock_guard<std::mutex> guard(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

uint64_t SimHost::Frames() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return frames_;
}

uint64_t SimHost::Ends() const
{
    std::lock_guard<std::mutex> guard(mutex_);
    return ends_;
}

void SimHost::Due(SimDevice* device)
{
    bool first = false;
    {
        std::lock_guard<std::mutex> guard(mutex_);
        // Keeps a device in the list once, however many transfers it starts in a frame. The flag
        // is guarded by the host's lock, not the device's.
        if (device->inHost) return;
        device->inHost = true;
        first = due_.empty();
        due_.push_back(device);
    }
    // Only an idle host needs waking: a running one looks at the list at its
    // next frame boundary anyway.
    if (first) wake_.notify_all();
}

void SimHost::Leave(SimDevice* device)
{
    const auto drop = [&] {
        std::lock_guard<std::mutex> guard(mutex_);
        due_.erase(std::remove(due_.begin(), due_.end(), device), due_.end());
        device->inHost = false;
    };
    drop();
    // A frame being served may hold the device and list it again when done.
    {
        std::lock_guard<std::mutex> frame(serving_);
    }
    drop();
}

void SimHost::Run()
{
    if (onThreadStart_ != nullptr) onThreadStart_();
    using Clock = std::chrono::steady_clock;
    for (;;) {
        {
            std::unique_lock<std::mutex> lock(mutex_);
            wake_.wait(lock, [&] { return stop_ || !due_.empty(); });
            if (stop_) return;
        }
        // To the next frame boundary of the clock the devices stamp their
        // transfers with.
        const auto now = Clock::now().time_since_epoch();
        // Cut to whole milliseconds plus one: at 1000.4 the frame is 1001, and at exactly 1000.0
        // it is 1001 too.
        const auto boundary = std::chrono::duration_cast<std::chrono::milliseconds>(now) + std::chrono::milliseconds(1);
        std::this_thread::sleep_until(Clock::time_point(boundary));
        const uint64_t frameMs = static_cast<uint64_t>(boundary.count());

        // Held to the end of the round, so that Leave can wait until the frame is done with its
        // devices.
        std::lock_guard<std::mutex> frame(serving_);
        {
            std::lock_guard<std::mutex> guard(mutex_);
            if (stop_) return;
            // Takes the whole list and leaves an empty one. The flags are cleared under the same
            // lock, so a transfer started during the frame can list its device for the next.
            frame_.swap(due_);
            for (SimDevice* d : frame_) d->inHost = false;
        }
        size_t ended = 0;
        for (SimDevice* d : frame_) {
            bool more = false;
            // mutex_ is not held here: EndDue takes the device's lock, and a starting transfer
            // holds that lock while Due takes mutex_, so holding both in the opposite order could
            // deadlock.
            ended += d->EndDue(frameMs, &more);
            if (more) Due(d);
        }
        frame_.clear();
        std::lock_guard<std::mutex> guard(mutex_);
        ends_ += ended;
        // Frames in which nothing ended are not counted.
        if (ended > 0) ++frames_;
    }
}

}  // namespace sim
