// A second-class interface through the DLL, end to end: its device path opens
// a message-mode pipe server of the test; every frame written arrives as one
// message of exactly the frame's bytes, and each message the server writes
// comes back through Vexa_Read as one frame.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "e2e_fixture.h"

namespace winetest {
namespace {

// Byte i holds i modulo 256, so a 513-byte result is 0 again at index 256 and 512; the start code
// then replaces index 0 alone. n must be at least 1, since bytes[0] is written without a check.
std::vector<uint8_t> Counting(size_t n, uint8_t startCode)
{
    std::vector<uint8_t> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<uint8_t>(i);
    bytes[0] = startCode;
    return bytes;
}

class E2ePipeDeviceWineTest : public E2eWineTest {
protected:
    void SetUp() override
    {
        E2eWineTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so it has to be
        // checked here before its results are used.
        if (HasFatalFailure()) return;
        pipe = AddPipe(L"ROOT\\VEXA_E2E_PIPE\\0000", L"E2E-PIPE-1");
        ASSERT_NE(pipe, nullptr);
        handle = OpenA("E2E-PIPE-1");
        ASSERT_NE(handle, nullptr);
        ASSERT_TRUE(pipe->WaitConnected(5000)) << "the device path did not open the pipe";
    }

    PipeDevice* pipe = nullptr;
    VexaHandle handle = nullptr;
};

TEST_F(E2ePipeDeviceWineTest, EachFrameArrivesAsOneMessageOfItsBytes)
{
    const std::vector<uint8_t> frame600 = Counting(600, 0x00);
    // The order matters: all cases share one handle, and the empty write expects the 0x55 that the
    // case before it sent.
    struct Case {
        const char* name;
        std::vector<uint8_t> data;
        uint32_t length;
        std::vector<uint8_t> message;
    } cases[] = {
        {"three bytes", {0x00, 0x01, 0x02}, 3, {0x00, 0x01, 0x02}},
        {"a full frame", Counting(513, 0x00), 513, Counting(513, 0x00)},
        {"start code only", {0x55}, 1, {0x55}},
        {"length 0 repeats the last start code", {}, 0, {0x55}},
        {"600 bytes send the first 513", frame600, 600, std::vector<uint8_t>(frame600.begin(), frame600.begin() + 513)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(dll.write(handle, c.data.empty() ? nullptr : c.data.data(), c.length, 2000), 1);
        std::vector<uint8_t> message;
        ASSERT_TRUE(pipe->ReadMessage(&message, 5000)) << "no message";
        EXPECT_EQ(message, c.message);
        // ReadMessage takes a single message, so a frame split in two, such as 513 bytes sent as
        // 512 and 1, would show up here as leftover bytes.
        EXPECT_EQ(pipe->Waiting(), 0u) << "more than one message for the frame";
    }
}

TEST_F(E2ePipeDeviceWineTest, EachMessageOfTheDeviceComesBackThroughRead)
{
    const std::vector<std::vector<uint8_t>> messages = {{0x00, 0xAA, 0xBB}, Counting(513, 0x00), {0x17}, {0x00, 0x01}};
    for (size_t i = 0; i < messages.size(); ++i) {
        SCOPED_TRACE(i);
        // This returns before dll.read is called, so the library has to take the message from the
        // pipe on its own and keep it for the caller.
        ASSERT_TRUE(pipe->WriteMessage(messages[i], 5000)) << "the library did not take the message";
        // Larger than the longest message, so n shows the length of the message and not the size
        // of the buffer.
        uint8_t buffer[600] = {};
        const int n = dll.read(handle, buffer, sizeof buffer, 5000);
        ASSERT_EQ(n, static_cast<int>(messages[i].size()));
        EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + n), messages[i]);
    }
}

}  // namespace
}  // namespace winetest
