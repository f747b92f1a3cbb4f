// The bridge in this process (RunBridge) against one simulated interface,
// fed sACN by unicast on the loopback of a private network namespace, with
// a status file write the test holds as a stuck disk would: the frames the
// network brings keep reaching the interface while the write is stuck, and
// at the stop the last status is written before RunBridge returns.
#include <arpa/inet.h>
#include <errno.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>

#include "common/fake_interfaces.h"
#include "common/frames.h"
#include "common/wait.h"
#include "held_write.h"
#include "private_network.h"
#include "program/bridge_run.h"
#include "sacn/sacn_encode.h"
#include "sim/sim_usb.h"
#include "temp_folder.h"

namespace {

using common::Bytes;
namespace program = bridge::program;

const char* const kId = "4701";
const char* const kPath = "\\\\?\\sim#bridgerun#usb#0";
constexpr int kBoundMs = 10000;  // a bound that only a hang reaches


// An sACN source sending universe 1 to 127.0.0.1 every 10 ms, its three
// slots all `level`, until destroyed.
class Source {
public:
    Source() : thread_([this] { Run(); }) {}
    ~Source()
    {
        stop_ = true;
        thread_.join();
    }
    void SetLevel(uint8_t level) { level_ = level; }

private:
    void Run()
    {
        const int fd = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(5568);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bridge::sacn::SourceInfo source;
        std::memset(source.cid.bytes, 0x47, sizeof source.cid.bytes);
        source.name = "stall test";
        bridge::sacn::DataHeader header;
        uint8_t packet[bridge::sacn::layout::kDataMax];
        while (!stop_) {
            const uint8_t slots[3] = {level_, level_, level_};
            ++header.sequence;
            const size_t size = bridge::sacn::EncodeData(source, header, slots, sizeof slots, packet, sizeof packet);
            sendto(fd, packet, size, 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        close(fd);
    }

    std::atomic<uint8_t> level_{10};
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

class BridgeRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        system.classes[0].members.push_back(
            {u"\\\\?\\sim#bridgerun#usb#0", u"USB\\VID_0000&PID_0000\\4701", false, u""});
        common::currentFakeSystem = &system;
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    // Whether the interface has received the frame of three slots at
    // `level` since the last look.
    bool Received(uint8_t level)
    {
        const Bytes wanted = common::Stream({0, level, level, level});
        for (const Bytes& transfer : device.TakeWrites()) {
            if (transfer == wanted) return true;
        }
        return false;
    }

    sim::Installed installed;
    common::FakeSystem system;
    sim::SimDevice device{kPath};
};

TEST_F(BridgeRunTest, FramesKeepReachingTheInterfaceWhileTheStatusWriteIsStuck)
{
    std::string why;
    if (!EnterPrivateNetwork(&why)) GTEST_SKIP() << "no private network namespace (needs root): " << why;
    TempFolder folder;
    program::BridgeConfig config;
    program::Mapping universe;
    universe.universe = 1;
    universe.interfaceId = kId;
    config.mappings.push_back(universe);
    config.network.bind = "127.0.0.1";
    config.network.statePath = folder.Path("state.toml");
    config.statusInterval = 0;
    config.duration = 50;  // ended by SIGTERM long before
    std::string error;
    ASSERT_TRUE(program::CheckConfig(config, &error)) << error;

    HeldWrite disk;
    program::BridgeStatus last;
    std::atomic<int> exitStatus{-1};
    std::thread bridge([&] { exitStatus = program::RunBridge(config, &last, disk.Function()); });
    {
        Source source;
        EXPECT_TRUE(WaitUntil([&] { return Received(10); }, kBoundMs)) << "the bridge forwards nothing";

        // The next status write (one a second) sticks; then the levels change.
        disk.Hold(true);
        EXPECT_TRUE(disk.WaitBegun(disk.Begun() + 1)) << "no status write";
        source.SetLevel(20);
        const bool forwarded = WaitUntil([&] { return Received(20); }, kBoundMs);
        disk.Hold(false);
        EXPECT_TRUE(forwarded) << "no frame reached the interface while the status write was stuck";

        // The bridge ends as on SIGTERM (its signal set takes it) while the
        // source still sends: the status at the stop is not the last one of
        // the second before.
        if (exitStatus < 0) kill(getpid(), SIGTERM);
        bridge.join();
    }
    EXPECT_EQ(0, exitStatus);
    const std::vector<std::string> written = disk.Written();
    ASSERT_FALSE(written.empty());
    program::BridgeStatus atStop;
    std::string unread;
    ASSERT_TRUE(program::StatusFromJson(written.back(), &atStop, &unread)) << unread << ": " << written.back();
    ASSERT_EQ(1u, atStop.universes.size());
    ASSERT_EQ(1u, last.universes.size());
    EXPECT_EQ(last.universes[0].packets, atStop.universes[0].packets) << "the last status written is not the stop's";
    EXPECT_GT(atStop.universes[0].packets, 0u);
}

}  // namespace
