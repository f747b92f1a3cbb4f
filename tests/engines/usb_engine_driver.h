// A USB engine on a real worker, driven the way its holder drives it: frames
// submitted for output or input under the dispatcher lock, control requests
// submitted with completion logs. Shared by the native suite (simulated
// operations table) and the Wine suite (the real binding of the simulated
// winusb.dll), which differ only in how the device is reached.
#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "common/frames.h"
#include "common/recorder.h"
#include "engines/dmxio_usb.h"
#include "framework/lthreaddispatcher.h"

namespace usbengine {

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

using common::Stream;

class UsbEngineDriver {
protected:
    // Creates the engine and opens it on the device at a UTF-8 path.
    OpenResult OpenAt(const char* path)
    {
        engine = std::make_unique<CDmxIoUsb>(&holder, &dispatcher);
        CDmxIoOpenArgs args;
        args.kind = kDmxIoKindUsb;
        args.path = LStringRef(LString::Create(path, 1000));
        return engine->Open(args);
    }

    void Send(Frame& frame, const std::vector<uint8_t>& bytes)
    {
        frame.length = static_cast<uint32_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), frame.data);
        LDispatcherLock lock(&dispatcher);
        engine->SubmitOutput(&frame);
    }

    void Receive(Frame& frame)
    {
        LDispatcherLock lock(&dispatcher);
        engine->SubmitInput(&frame);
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

    LThreadDispatcher dispatcher{nullptr};
    RecordingHandler holder{nullptr, {kCDmxIo_Close}};
    std::unique_ptr<CDmxIoUsb> engine;
};

}  // namespace usbengine
