// A first-class interface through the DLL, end to end: opened by its
// identifier in either text form, its frames reach the simulated winusb.dll as
// their exact packet streams, packets the device sends come back through
// Vexa_Read, and every timing call reaches the device.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "common/frames.h"
#include "e2e_fixture.h"

namespace winetest {
namespace {

using E2eUsbWineTest = E2eWineTest;
using common::MakeFrame;
using common::Packets;

// Frames whose bytes step by 7 from 3, behind the given start code.
constexpr uint8_t kSeed = 3;

TEST_F(E2eUsbWineTest, FramesOfAHandleOpenedByEitherFormLeaveAsTheirPacketStreams)
{
    const int first = PlugUsb(L"USB\\VID_1234&PID_5678&E2E_OPEN\\4721");
    const int second = PlugUsb(L"USB\\VID_1234&PID_5678&E2E_OPEN\\4722");
    ASSERT_NE(first, 0);
    ASSERT_NE(second, 0);
    // The two entries swap the devices' roles: each is opened once and is once the bystander that
    // must stay closed and receive nothing.
    struct Way {
        const char* name;
        bool utf16;
        const char* identifier;
        int device;
        int other;
    } ways[] = {
        {"UTF-16 identifier", true, "4722", second, first},
        {"8-bit identifier", false, "4721", first, second},
    };
    const std::vector<uint8_t> frame600 = MakeFrame(600, kSeed, 0x00);
    // The cases run in this order on one handle. The empty write is expected to send the single
    // byte 0xCC because the 57-byte frame before it used that start code; moving either case
    // changes the expected bytes.
    struct Frame {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t length;
        std::vector<uint8_t> sent;  // the frame the device is to receive
    } frames[] = {
        {"three bytes", {0x00, 0xFF, 0x80}, 3, {0x00, 0xFF, 0x80}},
        {"start code only", {0x00}, 1, {0x00}},
        {"57 bytes, into a second packet", MakeFrame(57, kSeed, 0xCC), 57, MakeFrame(57, kSeed, 0xCC)},
        {"length 0 repeats the last start code", {}, 0, {0xCC}},
        {"a full frame", MakeFrame(513, kSeed, 0x00), 513, MakeFrame(513, kSeed, 0x00)},
        {"600 bytes send the first 513", frame600, 600, std::vector<uint8_t>(frame600.begin(), frame600.begin() + 513)},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        const VexaHandle handle = way.utf16 ? OpenW(way.identifier) : OpenA(way.identifier);
        ASSERT_NE(handle, nullptr);
        EXPECT_TRUE(sim.isOpen(way.device));
        EXPECT_FALSE(sim.isOpen(way.other));
        // Compared after all frames of this pass. A count taken here is needed because in the
        // second pass the other device already holds the writes of the first.
        const uint32_t otherBefore = sim.writeCount(way.other);
        for (const Frame& f : frames) {
            SCOPED_TRACE(f.name);
            // The write count doubles as the index of the next write, so the frame sent below is
            // found at position before.
            const uint32_t before = sim.writeCount(way.device);
            ASSERT_EQ(dll.write(handle, f.data.empty() ? nullptr : f.data.data(), f.length, 2000), 1);
            // dll.write may return before the device has the transfer, hence the wait. Asking for
            // exactly one more write also means that a frame of several packets has to leave as
            // one transfer.
            ASSERT_TRUE(WaitUntil([&] { return sim.writeCount(way.device) == before + 1; }));
            EXPECT_EQ(Received(way.device, before), Stream(f.sent));
            uint8_t pipe = 0;
            // With no buffer and a capacity of 0, this call is used only for the endpoint the
            // write went to; the bytes were compared above.
            sim.write(way.device, before, nullptr, 0, &pipe);
            EXPECT_EQ(pipe, kOutEndpoint);
        }
        EXPECT_EQ(sim.writeCount(way.other), otherBefore) << "frames reached the other device";
        // Closing inside the loop matters: the next pass expects this device, then the bystander,
        // not to be open.
        Close(handle);
        EXPECT_FALSE(sim.isOpen(way.device));
    }
}

TEST_F(E2eUsbWineTest, PacketsTheDeviceSendsComeBackThroughRead)
{
    const int device = PlugUsb(L"USB\\VID_1234&PID_5678&E2E_READ\\4731");
    ASSERT_NE(device, 0);
    const VexaHandle handle = OpenW("4731");
    ASSERT_NE(handle, nullptr);
    // Packets are fed only once the library has a read pending on the device, which shows that it
    // reads without any call to dll.read.
    ASSERT_TRUE(WaitUntil([&] { return sim.pending(device, simwinusb::kRead) != 0; })) << "no read started";
    // In the second case the first packet gives eight frame bytes after its two leading bytes and
    // the second gives 0x80 and 0x90, ten in all. The closing 0x55 already belongs to the next
    // frame, so it is left out of the expected bytes; as it leaves a frame begun, this case stays
    // last.
    struct Case {
        const char* name;
        std::vector<std::vector<uint8_t>> packets;
        std::vector<uint8_t> frame;
    } cases[] = {
        // A frame with start code 0 ends with its 513th byte.
        {"a full frame fed as its packet stream", Packets(Stream(MakeFrame(513, kSeed, 0x00))),
         MakeFrame(513, kSeed, 0x00)},
        // Other frames end where the next one starts.
        {"a frame over two packets, ended by the next start",
         {{0x00, 0x01, 0x55, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70}, {0x00, 0x04, 0x80, 0x90, 0x55}},
         {0x55, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x80, 0x90}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const std::vector<uint8_t>& packet : c.packets) sim.FeedIn(device, packet);
        uint8_t buffer[600] = {};
        const int n = dll.read(handle, buffer, sizeof buffer, 5000);
        ASSERT_EQ(n, static_cast<int>(c.frame.size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), c.frame);
    }
}

TEST_F(E2eUsbWineTest, EveryTimingCallOfOneHandleReachesTheDevice)
{
    const int device = PlugUsb(L"USB\\VID_1234&PID_5678&E2E_TIMING\\4741");
    ASSERT_NE(device, 0);
    const VexaHandle handle = OpenA("4741");
    ASSERT_NE(handle, nullptr);
    // Each value is expected as its low byte: 300 is 0x12C and gives 0x2C, -1 gives 0xFF, 256
    // gives 0x00. The fourth byte is 0 in each case.
    struct Case {
        int32_t v1, v2, v3;
        std::vector<uint8_t> data;  // the request's data stage
    } cases[] = {
        {100, 100, 100, {0x64, 0x64, 0x64, 0x00}},
        {300, -1, 256, {0x2C, 0xFF, 0x00, 0x00}},
        {1, 2, 3, {0x01, 0x02, 0x03, 0x00}},
    };
    // A USB setup packet, its 16-bit fields low byte first: a vendor request to an endpoint, with
    // the endpoint's address in the index field and a length of 4, matching the four data bytes of
    // each case.
    const std::vector<uint8_t> setup = {0x42, 0x03, 0x00, 0x00, kOutEndpoint, 0x00, 0x04, 0x00};
    // Requests made before the calls under test, for instance while opening, are counted first so
    // that they do not shift the indexes below.
    const size_t before = sim.Controls(device).size();
    for (const Case& c : cases) EXPECT_EQ(dll.setTiming(handle, c.v1, c.v2, c.v3), 1);
    const std::vector<ControlSeen> controls = sim.Controls(device);
    // Checked without waiting, so each request has to be at the device by the time its call
    // returns. It must be fatal, as the loop below indexes three entries past before.
    ASSERT_EQ(controls.size(), before + 3);
    for (size_t i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(controls[before + i].setup, setup);
        EXPECT_EQ(controls[before + i].data, cases[i].data);
    }
}

}  // namespace
}  // namespace winetest
