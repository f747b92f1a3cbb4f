// An interface's writer against a simulated interface whose OUT pipe the test
// holds: while the library's buffer is full, frames offered meanwhile replace
// the one the writer had taken, so the interface receives the offered frames
// in their order, none of them after a newer one, and the newest last.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/fake_interfaces.h"
#include "common/frames.h"
#include "common/wait.h"
#include "program/interface_link.h"
#include "sim/sim_usb.h"

namespace {

using bridge::program::InterfaceLink;
using bridge::program::LinkStatus;
using common::Bytes;

const char* const kId = "4700";
const char* const kPath = "\\\\?\\sim#bridgelink#usb#0";
constexpr int kBoundMs = 5000;  // a bound that only a hang reaches

std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

bridge::Frame AsFrame(const Bytes& bytes)
{
    bridge::Frame frame;
    frame.size = static_cast<uint16_t>(bytes.size());
    std::memcpy(frame.bytes, bytes.data(), bytes.size());
    return frame;
}

// The writer's turns: frames it took from the slot and turns at which the
// library's buffer was full; either way one more once it has had a turn.
uint64_t Turns(const LinkStatus& s) { return s.slot.written + s.slot.refreshes + s.writesRefused; }

class InterfaceLinkTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        system.classes[0].members.push_back(
            {Utf16(kPath), Utf16(std::string("USB\\VID_0000&PID_0000\\") + kId), false, u""});
        common::currentFakeSystem = &system;
        os::InstallInterfaceSource(common::FakeSource());
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    sim::Installed installed;
    common::FakeSystem system;
    sim::SimDevice device{kPath};
};

// What the writer holds when newer frames come: a new frame the library could
// not take at once, or the refresh of the last frame.
struct StallCase {
    const char* name;
    bool offerA;  // a frame A waits; else the refresh of F2 comes due
};

const StallCase kStalls[] = {
    {"a new frame waiting for the library's buffer", true},
    {"the last frame's refresh waiting for the library's buffer", false},
};

TEST_F(InterfaceLinkTest, AFrameTakenWhileThePipeIsStalledNeverGoesOutAfterANewerOne)
{
    for (const StallCase& c : kStalls) {
        SCOPED_TRACE(c.name);
        device.SetCompletion(sim::Completion::Held);
        device.TakeWrites();
        InterfaceLink link(kId, "stall", bridge::output::OutputConfig{});
        link.Start();
        ASSERT_TRUE(WaitUntil([&] { return link.Status().open; }, kBoundMs));

        // In offer order; the test names the frames the device receives.
        const std::vector<std::pair<std::string, Bytes>> frames = {
            {"F1", common::MakeFrame(25, 10)}, {"F2", common::MakeFrame(25, 20)}, {"A", common::MakeFrame(25, 30)},
            {"B", common::MakeFrame(25, 40)},  {"C", common::MakeFrame(25, 50)},
        };
        auto offer = [&](size_t k) { link.Offer(AsFrame(frames[k].second)); };

        // F1 goes on its way and the device holds it; F2 waits behind it in
        // the library's buffer, which is then full.
        offer(0);
        ASSERT_TRUE(WaitUntil([&] { return device.Pending(sim::Kind::Write) == 1; }, kBoundMs));
        offer(1);
        ASSERT_EQ(link.Status().slot.written, 2u) << "F1 and F2 went to the library at once";

        const uint64_t before = Turns(link.Status());
        if (c.offerA) offer(2);
        // The writer has had its turn with A or F2's refresh (a second on).
        ASSERT_TRUE(WaitUntil([&] { return Turns(link.Status()) > before; }, kBoundMs));
        offer(3);
        offer(4);

        // The pipe moves again.
        auto name = [&](const Bytes& transfer) {
            for (const auto& f : frames) {
                if (common::Stream(f.second) == transfer) return f.first;
            }
            return std::string("?");
        };
        std::vector<std::string> received;
        ASSERT_TRUE(WaitUntil(
            [&] {
                device.CompleteHeld();
                for (const Bytes& transfer : device.TakeWrites()) received.push_back(name(transfer));
                return !received.empty() && received.back() == "C";
            },
            kBoundMs));
        EXPECT_GE(link.Status().writesRefused, 1u) << "the writer met the full buffer";
        link.Stop();

        // A and B were replaced while the pipe stood still: neither goes out.
        const std::vector<std::string> expected = {"F1", "F2", "C"};
        EXPECT_EQ(received, expected);
    }
}

// Input kept only for the console is read only while someone looks: the
// first look takes what the library holds at once, later frames follow
// while the looks go on.
TEST_F(InterfaceLinkTest, ConsoleInputIsTakenAtTheFirstLookAndFollowedWhileLookedAt)
{
    InterfaceLink link(kId, "input", bridge::output::OutputConfig{});
    link.KeepInput();
    link.Start();
    ASSERT_TRUE(WaitUntil([&] { return link.Status().open; }, kBoundMs));
    bridge::Frame got;
    EXPECT_FALSE(link.LatestInput(&got)) << "nothing received yet";

    const Bytes first = common::MakeFrame(513, 7);
    common::FeedFullFrame(device, first);
    ASSERT_TRUE(WaitUntil([&] { return link.Status().library.frames_received == 1; }, kBoundMs));
    ASSERT_TRUE(link.LatestInput(&got)) << "the first look takes the frame the library holds";
    EXPECT_EQ(Bytes(got.bytes, got.bytes + got.size), first);

    const Bytes second = common::MakeFrame(513, 9);
    common::FeedFullFrame(device, second);
    EXPECT_TRUE(
        WaitUntil([&] { return link.LatestInput(&got) && Bytes(got.bytes, got.bytes + got.size) == second; }, kBoundMs))
        << "while looked at, later frames follow";
    link.Stop();
}

}  // namespace
