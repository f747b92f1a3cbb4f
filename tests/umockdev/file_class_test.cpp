// The file-class engine on a Linux device node, found through udev: the
// node of an emulated second-class interface leads to a pseudo-terminal in
// raw mode, whose other side the test holds. A frame written through the
// API arrives there byte for byte, and what the test sends back comes out
// of a read.
#define VEXA_STATIC
#include "vexa.h"

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "testbed.h"
#include "umock_helpers.h"

namespace {

using umock::Bytes;

class FileClassTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        controller = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(controller, 0);
        ASSERT_EQ(grantpt(controller), 0);
        ASSERT_EQ(unlockpt(controller), 0);
        const std::string terminal = ptsname(controller);
        // Raw mode: bytes pass unchanged and a read returns what has arrived.
        const int side = open(terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(side, 0);
        termios mode{};
        ASSERT_EQ(tcgetattr(side, &mode), 0);
        cfmakeraw(&mode);
        ASSERT_EQ(tcsetattr(side, TCSANOW, &mode), 0);
        close(side);

        bed.AddFile({"vexafile-pty", "5151"});
        const std::string node = bed.RealPath("/dev/vexafile-pty");
        ASSERT_EQ(unlink(node.c_str()), 0);
        ASSERT_EQ(symlink(terminal.c_str(), node.c_str()), 0);
        threads = umock::Settled(umock::ThreadCount);
    }
    void TearDown() override
    {
        Vexa_Close(handle);
        if (controller >= 0) close(controller);
        EXPECT_TRUE(umock::ThreadCountFallsTo(threads));
    }

    // What the terminal's other side receives within limitMs, up to n bytes.
    Bytes Receive(size_t n, int limitMs = 5000)
    {
        Bytes got;
        umock::WaitUntil(
            [&] {
                pollfd p{controller, POLLIN, 0};
                if (poll(&p, 1, 0) > 0) {
                    uint8_t buffer[1024];
                    const ssize_t r = read(controller, buffer, sizeof buffer);
                    if (r > 0) got.insert(got.end(), buffer, buffer + r);
                }
                return got.size() >= n;
            },
            limitMs);
        return got;
    }

    umock::Testbed bed;
    int controller = -1;
    size_t threads = 0;
    VexaHandle handle = nullptr;
};

TEST_F(FileClassTest, FramesPassThroughTheDeviceNodeBothWays)
{
    handle = Vexa_OpenIDA("5151");
    ASSERT_NE(handle, nullptr);

    const Bytes out = umock::MakeFrame(24, 40);
    ASSERT_EQ(Vexa_Write(handle, out.data(), static_cast<uint32_t>(out.size()), 5000), 1);
    EXPECT_EQ(Receive(out.size()), out);

    // Short frames, so that the terminal hands each over in one piece.
    const Bytes in = umock::MakeFrame(24, 50);
    ASSERT_EQ(write(controller, in.data(), in.size()), static_cast<ssize_t>(in.size()));
    Bytes received(513);
    ASSERT_EQ(Vexa_Read(handle, received.data(), 513, 5000), static_cast<int>(in.size()));
    received.resize(in.size());
    EXPECT_EQ(received, in);
}

}  // namespace
