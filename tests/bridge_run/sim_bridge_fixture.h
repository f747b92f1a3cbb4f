// The running bridge's parts over a simulated interface, in the test's own
// process: the interface (identifier 2468, at the test's own path) listed in a
// fake system's interface class, which is the library's interface source for
// the test's time, and the bridge's routes and router over the test's
// configuration.
#pragma once
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "common/fake_interfaces.h"
#include "common/wait.h"
#include "program/config.h"
#include "program/router.h"
#include "program/routes.h"
#include "sim/sim_usb.h"

namespace bridgetest {

// A fixture with the simulated interface; Base is ::testing::Test or a
// ::testing::TestWithParam.
template <typename Base = ::testing::Test>
class SimInterfaceTest : public Base {
protected:
    // The interface at `path` takes its frames as `completion` says (delayMs:
    // how long each takes, for Completion::Thread).
    SimInterfaceTest(const char* path, sim::Completion completion, uint32_t delayMs = 0)
        : device{path}, path_(path), completion_(completion), delayMs_(delayMs)
    {
    }
    void SetUp() override
    {
        system.classes[0].members.push_back(
            {std::u16string(path_, path_ + std::strlen(path_)), u"USB\\VID_0000&PID_0000\\2468", false, u""});
        common::currentFakeSystem = &system;
        os::InstallInterfaceSource(common::FakeSource());
        device.SetCompletion(completion_, delayMs_);
    }
    void TearDown() override
    {
        os::InstallInterfaceSource(nullptr);
        common::currentFakeSystem = nullptr;
    }

    sim::Installed installed;
    common::FakeSystem system;
    sim::SimDevice device;

private:
    const char* path_;
    sim::Completion completion_;
    uint32_t delayMs_;
};

// The bridge's routes over a configuration and its router over them, as the
// running bridge makes them (no sync universe's name is wanted). The links
// start when the test has handed the routes and the router what it wants.
struct BridgeParts {
    explicit BridgeParts(const bridge::program::BridgeConfig& config) : routes(config), router(routes)
    {
        routes.MakeRoutes();
        router.HandSyncNamesTo([](uint16_t) {});
    }

    // Starts the links; true once the first route's interface is open.
    bool StartLinks()
    {
        routes.StartLinks();
        return WaitUntil([&] { return routes.All()[0].link->Status().open; });
    }

    bridge::program::Routes routes;
    bridge::program::Router router;
};

}  // namespace bridgetest
