// The USB engine under Wine with nothing simulated on the host's side: the
// product binds winusb.dll from the prefix's system directory, which is the
// simulation, opens a device file in the prefix and drives it with a real
// worker. The test plays the device through the DLL's control exports.
#pragma once
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engines/dmxio_usb.h"
#include "engines/packet_stream.h"
#include "framework/lthreaddispatcher.h"
#include "framework/recorder.h"
#include "sim_winusb_client.h"

namespace winetest {

constexpr uint8_t kInEndpoint = 0x81;
constexpr uint8_t kOutEndpoint = 0x02;

// A control request with a log of its completions.
struct Control : CDmxTimingRequest {
    std::atomic<int> completions{0};
    std::atomic<int32_t> status{-1};
    static void Done(void* context, CDmxTimingRequest* request, int32_t status)
    {
        auto* self = static_cast<Control*>(request);
        EXPECT_EQ(context, self);
        self->status = status;
        ++self->completions;
    }
};

// A frame request that counts its completions.
struct Frame : CDmxFrameRequest {
    Frame() : CDmxFrameRequest(0, &Frame::Done) { context = reinterpret_cast<uint64_t>(this); }
    std::atomic<int> completions{0};
    static void Done(uint64_t context, LRequest*) { ++reinterpret_cast<Frame*>(context)->completions; }
};

inline std::vector<uint8_t> Stream(const std::vector<uint8_t>& frame)
{
    uint8_t out[kMaxStream];
    const size_t n = EncodePacketStream(frame.data(), static_cast<uint32_t>(frame.size()), out);
    return std::vector<uint8_t>(out, out + n);
}

class WineUsbTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(sim.Load()) << "winusb.dll in the prefix's system32 is not the simulated one: install "
                                   "tests/wine/simwinusb's build there and run with WINEDLLOVERRIDES=winusb=n";
        folder = DeviceFolder();
        path = folder + L"\\interface-1";
        device = sim.plug(path.c_str());
        ASSERT_NE(device, 0) << "cannot create the device file";
    }

    void TearDown() override
    {
        if (engine) DestroyEngine();
        if (sim.reset != nullptr) sim.reset();
        RemoveDirectoryW(folder.c_str());
    }

    int32_t Open(const std::wstring& at)
    {
        engine = std::make_unique<CDmxIoUsb>(&holder, &dispatcher);
        CDmxIoOpenArgs args;
        args.kind = kDmxIoKindUsb;
        const std::string utf8 = Utf8(at);
        args.path = LStringRef(LString::Create(utf8.c_str(), 1000));
        return engine->Open(args);
    }
    int32_t Open() { return Open(path); }

    // Destroys the engine, failing the test (and ending the process, which
    // could not go on) if the destruction does not return in a generous bound.
    void DestroyEngine()
    {
        std::atomic<bool> returned{false};
        std::thread destroyer([&] {
            engine.reset();
            returned = true;
        });
        if (!WaitUntil([&] { return returned.load(); }, 30000)) {
            ADD_FAILURE() << "destroying the engine did not return";
            std::fflush(stdout);
            std::_Exit(1);
        }
        destroyer.join();
    }

    void Send(Frame& frame, const std::vector<uint8_t>& bytes)
    {
        frame.length = static_cast<uint32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame.data);
        LDispatcherLock lock(&dispatcher);
        engine->outputQueue.Append(&frame);
        engine->PumpOutput();
    }

    void Receive(Frame& frame)
    {
        LDispatcherLock lock(&dispatcher);
        engine->inputQueue.Append(&frame);
        engine->DeliverInput();
    }

    void Timing(Control& c, int32_t v1, int32_t v2, int32_t v3)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitTiming(&c, &c, &Control::Done, v1, v2, v3);
    }

    void Query(Control& c)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitQuery(&c, &c, &Control::Done);
    }

    uint32_t Pending(int kind) const { return sim.pending(device, kind); }

    SimWinUsb sim;
    std::wstring folder;
    std::wstring path;
    int device = 0;
    LThreadDispatcher dispatcher{nullptr};
    RecordingHandler holder{nullptr, {kCDmxIo_Close}};
    std::unique_ptr<CDmxIoUsb> engine;
};

}  // namespace winetest
