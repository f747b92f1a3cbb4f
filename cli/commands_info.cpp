// vexa timing, vexa status and vexa version.
#include <cinttypes>
#include <cstdio>
#include <string>

#include "commands.h"
#include "exit_codes.h"
#include "interface.h"
#include "json_text.h"

namespace vexacli {

int RunTiming(const TimingOptions& options)
{
    OpenInterface device;
    // Open's nonzero result is already an exit status and is returned as it stands; 0 means the
    // interface is open.
    if (const int failed = device.Open(options.id)) return failed;
    const int32_t* v = options.values.data();
    if (Vexa_SetTiming(device.Get(), v[0], v[1], v[2]) == 0) {
        PrintError("the timing values did not reach the interface " + device.Id(),
                   "`vexa status -d " + device.Id() + "` shows its state");
        return kExitFailed;
    }
    std::printf("timing values %d %d %d sent to %s\n", v[0], v[1], v[2], device.Id().c_str());
    return kExitOk;
}

int RunStatus(const StatusOptions& options)
{
    OpenInterface device;
    if (const int failed = device.Open(options.id)) return failed;
    VexaStatus s{};
    // The structure carries its own size to the library, so it must be set before the call.
    s.size = sizeof s;
    if (Vexa_GetStatus(device.Get(), &s) == 0) {
        PrintError("no status from the interface " + device.Id(), "try again; `vexa list` shows what is attached");
        return kExitFailed;
    }
    // Every state but running is shown as disconnected, so a state added to the library would read
    // that way too.
    const char* state = s.state == VEXA_STATE_RUNNING ? "running" : "disconnected";
    struct Counter {
        const char* name;
        uint64_t value;
    };
    // Both outputs walk this one table, which keeps the JSON keys and the text labels the same. A
    // counter added here appears in both.
    const Counter counters[] = {
        {"frames_written", s.frames_written},
        {"frames_sent", s.frames_sent},
        {"frames_replaced", s.frames_replaced},
        {"frames_received", s.frames_received},
        {"frames_overwritten", s.frames_overwritten},
        {"writes_failed", s.writes_failed},
        {"reads_failed", s.reads_failed},
        {"reconnections", s.reconnections},
    };
    if (options.json) {
        JsonRecord record;
        record["id"] = std::string(s.identifier);
        record["state"] = state;
        for (const Counter& c : counters) record[c.name] = c.value;
        std::printf("%s\n", JsonText(record).c_str());
    } else {
        // The longest label, frames_overwritten, has 18 characters, so a width of 19 keeps the
        // values in one column.
        std::printf("%-19s %s\n%-19s %s\n", "id", s.identifier, "state", state);
        for (const Counter& c : counters) std::printf("%-19s %" PRIu64 "\n", c.name, c.value);
    }
    return kExitOk;
}

std::string VersionLine()
{
    // The library's version is asked for at run time, while VEXA_VERSION_STRING is fixed when the
    // program is built, so the two can differ.
    const uint32_t library = Vexa_GetVersion();
    char line[96];
    // One byte each for major, minor and patch: 0x010203 prints as 1.2.3.
    std::snprintf(line, sizeof line, "vexa %s (library %u.%u.%u)", VEXA_VERSION_STRING, (library >> 16) & 0xFFu,
                  (library >> 8) & 0xFFu, library & 0xFFu);
    return line;
}

int RunVersion()
{
    std::printf("%s\n", VersionLine().c_str());
    return kExitOk;
}

}  // namespace vexacli
