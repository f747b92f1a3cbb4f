// Interface links whose interfaces are absent share one look a second: an
// interface that appears is opened within about a second, the others are not
// tried meanwhile, and with none absent nothing looks. Every walk over the
// system's interfaces (a listing or a try to open) takes a snapshot of the
// first class, so the made-up system's records count them.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/fake_interfaces.h"
#include "common/wait.h"
#include "program/interface_link.h"
#include "sim/sim_usb.h"

namespace {

using bridge::program::InterfaceLink;
using Clock = std::chrono::steady_clock;

const char* const kPath = "\\\\?\\sim#presence#usb#0";
constexpr int kLinks = 8;        // "4700" appears, "4701".."4707" stay absent
constexpr int kWindowMs = 2500;  // from the appearance: two or three looks
constexpr int kBoundMs = 5000;   // a bound that only a hang reaches

// The made-up system, changed by the test while links walk it.
std::mutex systemMutex;

os::InterfaceSnapshot LockedTake(const os::InterfaceClassGuid* guid)
{
    std::lock_guard<std::mutex> lock(systemMutex);
    return common::FakeTake(guid);
}

bool LockedFetch(os::InterfaceSnapshot snapshot, uint32_t index, os::InterfaceEntry* entry)
{
    std::lock_guard<std::mutex> lock(systemMutex);
    return common::FakeFetch(snapshot, index, entry);
}

void LockedRelease(os::InterfaceSnapshot snapshot)
{
    std::lock_guard<std::mutex> lock(systemMutex);
    common::FakeRelease(snapshot);
}

const os::InterfaceSource kLockedSource = {LockedTake, LockedFetch, LockedRelease};

class PresenceTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Room for the member added later: a walk may hold pointers into it.
        system.classes[0].members.reserve(4);
        common::currentFakeSystem = &system;
        os::InstallInterfaceSource(&kLockedSource);
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    size_t Walks()
    {
        std::lock_guard<std::mutex> lock(common::fakeSystemRecords);
        return static_cast<size_t>(std::count(system.taken.begin(), system.taken.end(), 0));
    }

    void Appear(const std::string& id)
    {
        std::lock_guard<std::mutex> lock(systemMutex);
        system.classes[0].members.push_back(
            {Utf16(kPath), std::u16string(u"USB\\VID_0000&PID_0000\\") + Utf16(id), false, u""});
    }

    static std::u16string Utf16(const std::string& text) { return std::u16string(text.begin(), text.end()); }

    sim::Installed installed;
    common::FakeSystem system;
    sim::SimDevice device{kPath};
};

TEST_F(PresenceTest, AbsentInterfacesShareOneLookASecondAndTheOneThatAppearsIsOpened)
{
    std::vector<std::unique_ptr<InterfaceLink>> links;
    for (int i = 0; i < kLinks; ++i) {
        links.emplace_back(new InterfaceLink(std::to_string(4700 + i), "link", bridge::output::OutputConfig{}));
        links.back()->Start();
    }
    // Each link has tried once at its start.
    ASSERT_TRUE(WaitUntil([&] { return Walks() >= kLinks; }, kBoundMs));

    Appear("4700");
    const Clock::time_point appeared = Clock::now();
    const size_t walksBefore = Walks();
    ASSERT_TRUE(WaitUntil([&] { return links[0]->Status().open; }, kBoundMs));
    const auto openedMs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - appeared).count();
    EXPECT_LE(openedMs, 2000) << "opened within about a second of appearing";
    std::this_thread::sleep_until(appeared + std::chrono::milliseconds(kWindowMs));

    // One listing a second and the one open; a try per absent interface and
    // second would be 7 each second.
    EXPECT_LE(Walks() - walksBefore, 4u);
    for (int i = 1; i < kLinks; ++i) EXPECT_FALSE(links[i]->Status().open) << links[i]->Id();
    EXPECT_EQ(device.Opens(), 1);

    // With no interface absent nothing looks.
    links.resize(1);
    Settle();  // a look under way when the last wait ended
    const size_t walksOpen = Walks();
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(Walks(), walksOpen);
    EXPECT_TRUE(links[0]->Status().open);
    links[0]->Stop();
}

}  // namespace
