// Unplugging the emulated USB interface while it streams, many times, with
// the library's real libusb backend: every call returns within its bound,
// the library's threads go quiet once the device is gone, and close works.
// Not part of the test command: tools/soak.sh runs it (VEXA_SOAK_UNPLUGS
// cycles, 1000 unless set) and collects its FIGURE lines.
#define VEXA_STATIC
#include "vexa.h"

#include <gtest/gtest.h>

#include "common/soak.h"
#include "common/soak_unplug.h"
#include "testbed.h"
#include "umock_helpers.h"

namespace {

TEST(UnplugSoak, UnplugWhileStreaming)
{
    const long cycles = soak::Parameter("VEXA_SOAK_UNPLUGS", 1000);
    soak::UnplugSummary summary;
    const umock::Bytes stream = umock::Stream(umock::MakeFrame(513, 7));
    for (long i = 0; i < cycles; ++i) {
        // A fresh testbed each time: an unplugged device never comes back.
        umock::Testbed bed;
        umock::UsbfsInterface* device = bed.AddUsb({"1-1", 2, "2468"});
        const std::set<long> before = soak::ThreadIds();
        VexaHandle handle = Vexa_OpenIDA("2468");
        ASSERT_NE(handle, nullptr) << "cycle " << i;
        ASSERT_TRUE(umock::WaitUntil([&] { return device->InFlight(umock::kInEndpoint) > 0; }));
        // The library's worker and its USB event thread.
        const std::set<long> library = soak::NewThreads(before, soak::ThreadIds());
        auto feed = [&] {
            for (size_t at = 0; at < stream.size(); at += umock::kPacketSize) {
                const size_t end = std::min(stream.size(), at + umock::kPacketSize);
                device->FeedIn(umock::Bytes(stream.begin() + static_cast<std::ptrdiff_t>(at),
                                            stream.begin() + static_cast<std::ptrdiff_t>(end)));
            }
        };
        summary.Add(soak::UnplugWhileStreaming(handle, library, feed, [&] { device->Unplug(); }));
    }
    summary.Print("unplug.emulated");
    EXPECT_LT(summary.worst.worstOverrunMs, 1000.0);
    EXPECT_LT(summary.worst.closeMs, 5000.0);
    EXPECT_LT(100.0 * summary.cpuSum / static_cast<double>(summary.cycles), 1.0);
}

}  // namespace
