// A made-up list of attached interfaces, for tests that put their own
// interface source in the system's place (os::InstallInterfaceSource).
#pragma once
#include <cstdint>
#include <cstring>
#include <string>

#include "os/os_discovery.h"

namespace sim {

// One interface as the system would describe it.
struct FakeInterface {
    std::u16string path;
    std::u16string instanceId;
    bool hasSerial;
    std::u16string serial;
};

// The index of a class in os::kInterfaceClasses; -1 for any other class.
inline int InterfaceClassIndex(const os::InterfaceClassGuid* guid)
{
    for (uint32_t i = 0; i < os::kInterfaceClassCount; ++i) {
        if (std::memcmp(guid, &os::kInterfaceClasses[i], sizeof(*guid)) == 0) return static_cast<int>(i);
    }
    return -1;
}

// Describes m in entry, pointing at m's own texts.
inline void DescribeInterface(const FakeInterface& m, os::InterfaceEntry* entry)
{
    entry->devicePath = m.path.data();
    entry->devicePathLength = static_cast<uint32_t>(m.path.size());
    entry->instanceId = m.instanceId.data();
    entry->instanceIdLength = static_cast<uint32_t>(m.instanceId.size());
    entry->serial = m.hasSerial ? m.serial.data() : nullptr;
    entry->serialLength = m.hasSerial ? static_cast<uint32_t>(m.serial.size()) : 0;
}

}  // namespace sim
