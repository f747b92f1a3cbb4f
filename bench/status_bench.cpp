// What one Vexa_GetStatus costs an application that calls it every frame: a
// handle open on a simulated interface (listed through a made-up interface
// list, as the exports find it), its worker running, and the call repeated.
// Reported: time per call and the library's heap allocations per call (the
// promise is none).
#include <benchmark/benchmark.h>

#include "alloc_counter.h"

#if __has_include("sim/sim_usb.h") && __has_include("common/fake_interfaces.h")

#include <cstring>

#define VEXA_STATIC
#include "common/fake_interfaces.h"
#include "os/os_seams.h"
#include "sim/sim_usb.h"
#include "vexa.h"

namespace {

void BM_GetStatus(benchmark::State& state)
{
    const std::string path = "\\\\?\\sim#bench#status#1";
    common::FakeSystem attached;
    attached.classes[0].members = {
        {std::u16string(path.begin(), path.end()), u"USB\\VID_0000&PID_0000\\4711", false, u""}};
    common::currentFakeSystem = &attached;
    os::InstallInterfaceSource(common::FakeSource());
    sim::Installed installed;
    sim::SimDevice device(path);
    VexaHandle handle = Vexa_OpenIDA("4711");
    if (handle == nullptr) {
        state.SkipWithError("the simulated interface did not open");
    } else {
        VexaStatus status;
        std::memset(&status, 0, sizeof status);
        status.size = sizeof status;
        const alloc_counter::Counts before = alloc_counter::Read(alloc_counter::kLibrary);
        {
            alloc_counter::BucketScope library(alloc_counter::kLibrary);
            for (auto _ : state) {
                benchmark::DoNotOptimize(Vexa_GetStatus(handle, &status));
                benchmark::ClobberMemory();
            }
        }
        const alloc_counter::Counts after = alloc_counter::Read(alloc_counter::kLibrary);
        state.counters["allocs/call"] = benchmark::Counter(static_cast<double>(after.allocations - before.allocations) /
                                                           static_cast<double>(state.iterations()));
        Vexa_Close(handle);
    }
    os::InstallInterfaceSource(nullptr);
    common::currentFakeSystem = nullptr;
}
BENCHMARK(BM_GetStatus);

}  // namespace

#else  // no simulated interface on the include path

namespace {

void BM_GetStatus(benchmark::State& state)
{
    state.SkipWithError("built without the simulated interface: link the benchmark to vexasim");
}
BENCHMARK(BM_GetStatus);

}  // namespace

#endif
