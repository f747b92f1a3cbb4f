// A transport under test: the simulated interface installed as the USB
// access, a real worker, and a log of every completion.
#pragma once
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "common/recorder.h"
#include "framework/lthreaddispatcher.h"
#include "os/os_thread.h"
#include "sim/sim_usb.h"
#include "usb/winusb_io.h"

namespace usbtest {

// After the escapes are read, the path is \\?\sim#interface#0001. The fixture gives it to the
// simulated device, so tests must open exactly this text to reach it.
constexpr const char* kPath = "\\\\?\\sim#interface#0001";

// A copy of the request's state as its completion ran. The request itself may be submitted again
// straight away, which would overwrite these values.
struct Completed {
    const CUsbRequest* request;
    TransferStatus status;
    uint32_t transferred;
    bool done;
    uint32_t threadId;
};

// Completions as they ran. `then` runs after the entry is logged, on the
// completing thread with the dispatcher lock held.
class CompletionLog {
public:
    static void Record(uint64_t context, LRequest* request)
    {
        // The context is the log's own address as made by Context, so the log must outlive each
        // transfer submitted with it.
        auto* log = reinterpret_cast<CompletionLog*>(static_cast<uintptr_t>(context));
        auto* usb = static_cast<CUsbRequest*>(request);
        {
            // The mutex is released before the hook runs. The hook may submit a transfer that
            // completes inside the call and so enters Record again, which would lock up on this
            // non-recursive mutex.
            std::lock_guard<std::mutex> guard(log->mutex_);
            log->entries_.push_back({usb, usb->status, usb->transferred, usb->done, os::CurrentThreadId()});
        }
        if (log->then) log->then(usb);
    }

    uint64_t Context() { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(this)); }
    std::vector<Completed> Entries() const
    {
        // A copy is returned so that a test can go through the entries while the worker adds more.
        std::lock_guard<std::mutex> guard(mutex_);
        return entries_;
    }
    size_t Size() const { return Entries().size(); }
    bool WaitFor(size_t count) const
    {
        // This waits for at least count entries; a test that needs an exact number has to check
        // the size as well.
        return WaitUntil([&] { return Size() >= count; });
    }

    std::function<void(CUsbRequest*)> then;

private:
    mutable std::mutex mutex_;
    std::vector<Completed> entries_;
};

class TransportTest : public ::testing::Test {
protected:
    TransportTest() : device(kPath), transport(&engine, &dispatcher) {}

    ~TransportTest() override
    {
        // Close comes first because it runs the completions of transfers still outstanding, and
        // those use the requests destroyed next.
        transport.Close();
        for (CUsbRequest* r : requests) transport.DestroyRequest(r);
    }

    // Makes n requests, kept for the test's lifetime.
    std::vector<CUsbRequest*> MakeRequests(size_t n)
    {
        std::vector<CUsbRequest*> made;
        for (size_t i = 0; i < n; ++i) {
            CUsbRequest* r = transport.CreateRequest();
            // EXPECT is used because the ASSERT macros return without a value and do not compile
            // in a function that returns one.
            EXPECT_NE(r, nullptr);
            made.push_back(r);
            requests.push_back(r);
        }
        return made;
    }

    void Read(CUsbRequest* r, uint8_t* buffer, uint32_t length = sim::kPacketSize)
    {
        // A completion may run inside the submission itself, and completions are to run with the
        // dispatcher lock held, so the lock is taken around the call.
        LDispatcherLock lock(&dispatcher);
        transport.ReadPipe(r, sim::kInEndpoint, buffer, length, log.Context(), &CompletionLog::Record);
    }
    void Write(CUsbRequest* r, uint8_t* buffer, uint32_t length = sim::kPacketSize)
    {
        LDispatcherLock lock(&dispatcher);
        transport.WritePipe(r, sim::kOutEndpoint, buffer, length, log.Context(), &CompletionLog::Record);
    }
    void Control(CUsbRequest* r, const UsbSetupPacket& setup, uint8_t* buffer, uint32_t length)
    {
        LDispatcherLock lock(&dispatcher);
        transport.ControlTransfer(r, setup, buffer, length, log.Context(), &CompletionLog::Record);
    }
    // One submission of the kind, with a vendor OUT setup for control transfers.
    void Submit(sim::Kind kind, CUsbRequest* r, uint8_t* buffer, uint32_t length = sim::kPacketSize)
    {
        switch (kind) {
        case sim::Kind::Read: Read(r, buffer, length); break;
        case sim::Kind::Write: Write(r, buffer, length); break;
        case sim::Kind::Control: Control(r, UsbSetupPacket{0x42, 0x03, 0, sim::kOutEndpoint, 4}, buffer, length); break;
        }
    }

    // The order of the members matters. The simulation is installed before the transport is built
    // and removed after it is gone, and the engine and dispatcher exist before the transport takes
    // their addresses.
    sim::Installed installed;
    RecordingHandler engine;
    LThreadDispatcher dispatcher{nullptr};
    sim::SimDevice device;
    CWinUsbIo transport;
    CompletionLog log;
    std::vector<CUsbRequest*> requests;
};

inline const char* KindName(sim::Kind kind)
{
    switch (kind) {
    case sim::Kind::Read: return "read";
    case sim::Kind::Write: return "write";
    case sim::Kind::Control: return "control";
    }
    // Reached only for a value outside the enumerators above.
    return "?";
}

}  // namespace usbtest
