// A first-class device unplugged while frames stream to it: no call of the
// DLL on its handle hangs. Writes keep handing their frames over (they are
// dropped), a read ends with its time-out, a timing call with its pause, and
// the close completes.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "e2e_fixture.h"

namespace winetest {
namespace {

using E2eUnplugWineTest = E2eWineTest;

// Generous: the calls below wait at most a few hundred milliseconds when the
// library behaves.
constexpr int kPromptMs = 5000;

// Runs a call on a thread of its own and waits for it a bounded time. A call
// that does not return cannot be recovered from: the test fails and the
// process ends.
template <typename Call>
auto Promptly(const char* what, Call call) -> decltype(call())
{
    auto result = std::async(std::launch::async, call);
    if (result.wait_for(std::chrono::milliseconds(kPromptMs)) != std::future_status::ready) {
        ADD_FAILURE() << what << " did not return after the device was unplugged";
        std::fflush(stdout);
        std::_Exit(1);
    }
    return result.get();
}

// A thread that writes frames without a time-out, as fast as the handle takes
// them, counting the calls that returned.
class Streamer {
public:
    Streamer(const VexaDll& dll, VexaHandle handle)
        : thread_([this, &dll, handle] {
              std::vector<uint8_t> frame(513, 0x00);
              while (!stop_) {
                  frame[1] = static_cast<uint8_t>(returned_.load());
                  if (dll.write(handle, frame.data(), static_cast<uint32_t>(frame.size()), VEXA_INFINITE) != 1) {
                      ++refused_;
                  }
                  ++returned_;
              }
          })
    {
    }
    ~Streamer() { Stop(); }

    // Ends the thread once its current write has returned.
    void Stop()
    {
        stop_ = true;
        if (thread_.joinable()) Promptly("a write", [this] { thread_.join(); });
    }

    std::atomic<uint32_t> returned_{0};
    std::atomic<uint32_t> refused_{0};

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

TEST_F(E2eUnplugWineTest, EveryCallReturnsPromptlyOnceTheDeviceIsUnplugged)
{
    struct Case {
        const char* name;
        const wchar_t* instanceId;
        const char* identifier;
        int mode;
        uint32_t delayMs;
    } cases[] = {
        {"transfers ending inside the call", L"USB\\VID_1234&PID_5678&E2E_UNPLUG\\4751", "4751", simwinusb::kInline, 0},
        {"transfers ending on the device's thread", L"USB\\VID_1234&PID_5678&E2E_UNPLUG\\4752", "4752",
         simwinusb::kThread, 5},
        // The first write never ends by itself: the second is taken, the
        // third waits for the buffer until the unplug ends the first.
        {"a write held by the device", L"USB\\VID_1234&PID_5678&E2E_UNPLUG\\4753", "4753", simwinusb::kHeld, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int device = PlugUsb(c.instanceId);
        ASSERT_NE(device, 0);
        ASSERT_TRUE(sim.setCompletion(device, c.mode, c.delayMs));
        const VexaHandle handle = OpenW(c.identifier);
        ASSERT_NE(handle, nullptr);
        {
            Streamer streamer(dll, handle);
            if (c.mode == simwinusb::kHeld) {
                ASSERT_TRUE(WaitUntil([&] { return sim.pending(device, simwinusb::kWrite) == 1; }));
                ASSERT_TRUE(WaitUntil([&] { return streamer.returned_.load() == 2; }));
            } else {
                ASSERT_TRUE(WaitUntil([&] { return sim.writeCount(device) >= 5; })) << "frames do not flow";
            }
            ASSERT_TRUE(sim.unplug(device));
            // Writes go on returning, each having handed its frame over.
            const uint32_t atUnplug = streamer.returned_.load();
            EXPECT_TRUE(WaitUntil([&] { return streamer.returned_.load() >= atUnplug + 20; }, kPromptMs))
                << "writes stopped returning";
            uint8_t buffer[513];
            EXPECT_EQ(Promptly("a read", [&] { return dll.read(handle, buffer, sizeof buffer, 200); }), 0);
            EXPECT_EQ(Promptly("a timing call", [&] { return dll.setTiming(handle, 100, 100, 100); }), 1);
            streamer.Stop();
            EXPECT_EQ(streamer.refused_.load(), 0u);
        }
        Closed(handle);
        Promptly("the close", [&] {
            dll.close(handle);
            return 0;
        });
    }
}

}  // namespace
}  // namespace winetest
