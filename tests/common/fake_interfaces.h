// A made-up list of attached interfaces, for tests that put their own
// interface source in the system's place (os::InstallInterfaceSource) or hand
// it to an enumerator: per class the members, a refused snapshot and fetches
// that fail from some member on, and a record of what was asked.
#pragma once
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "os/os_discovery.h"

namespace common {

// One interface as the system would describe it.
struct FakeInterface {
    FakeInterface() = default;
    FakeInterface(std::u16string path_, std::u16string instanceId_, bool hasSerial_, std::u16string serial_)
        : path(std::move(path_)), instanceId(std::move(instanceId_)), hasSerial(hasSerial_), serial(std::move(serial_))
    {
    }

    std::u16string path;
    std::u16string instanceId;
    bool hasSerial = false;
    std::u16string serial;
    // The facts a system reports beyond those above, where it knows them.
    bool hasLocation = false;
    std::u16string location;
    bool hasUsbSerial = false;
    std::u16string usbSerial;
    bool hasUsbIds = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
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
    entry->location = m.hasLocation ? m.location.data() : nullptr;
    entry->locationLength = m.hasLocation ? static_cast<uint32_t>(m.location.size()) : 0;
    entry->usbSerial = m.hasUsbSerial ? m.usbSerial.data() : nullptr;
    entry->usbSerialLength = m.hasUsbSerial ? static_cast<uint32_t>(m.usbSerial.size()) : 0;
    entry->hasUsbIds = m.hasUsbIds;
    entry->vendorId = m.vendorId;
    entry->productId = m.productId;
}

struct FakeClass {
    bool refuse = false;  // the system gives no snapshot
    std::vector<FakeInterface> members;
    // Every fetch of this member index and beyond fails, as the system does
    // past the end or when it cannot read a member.
    uint32_t failFrom = UINT32_MAX;
};

// What the made-up system holds and what it saw.
struct FakeSystem {
    FakeClass classes[os::kInterfaceClassCount];
    std::vector<int> taken;     // class index per snapshot, in order
    std::vector<int> released;  // class index per release, in order
    std::vector<std::pair<int, uint32_t>> fetches;
};

// The system FakeSource() serves: one at a time, set by the test while no
// walk is going on.
inline FakeSystem* currentFakeSystem = nullptr;
// Guards the records, which walks on other threads may add to.
inline std::mutex fakeSystemRecords;

inline os::InterfaceSnapshot FakeTake(const os::InterfaceClassGuid* guid)
{
    const int index = InterfaceClassIndex(guid);
    {
        std::lock_guard<std::mutex> guard(fakeSystemRecords);
        currentFakeSystem->taken.push_back(index);
    }
    if (index < 0 || currentFakeSystem->classes[index].refuse) return 0;
    return static_cast<os::InterfaceSnapshot>(index + 1);
}

inline bool FakeFetch(os::InterfaceSnapshot snapshot, uint32_t index, os::InterfaceEntry* entry)
{
    const int cls = static_cast<int>(snapshot) - 1;
    {
        std::lock_guard<std::mutex> guard(fakeSystemRecords);
        currentFakeSystem->fetches.emplace_back(cls, index);
    }
    const FakeClass& c = currentFakeSystem->classes[cls];
    if (index >= c.members.size() || index >= c.failFrom) return false;
    DescribeInterface(c.members[index], entry);
    return true;
}

inline void FakeRelease(os::InterfaceSnapshot snapshot)
{
    std::lock_guard<std::mutex> guard(fakeSystemRecords);
    currentFakeSystem->released.push_back(static_cast<int>(snapshot) - 1);
}

// The source that serves currentFakeSystem.
inline const os::InterfaceSource* FakeSource()
{
    static const os::InterfaceSource source = {FakeTake, FakeFetch, FakeRelease};
    return &source;
}

}  // namespace common
