/*
 * Walks two snapshots of attached interfaces, one list after the other, and writes each
 * interface's identifier as UTF-16 or UTF-8. Both lists are taken when the enumerator is built,
 * and a list without a snapshot yields nothing. A step fills the list's current entry, and the
 * identifier and path are derived from that entry on demand, so a successful step has to come
 * before the identifier is read.
 */
#include "discovery/device_enum.h"

#include <cstring>
#include <new>

#include "discovery/identifier.h"
#include "util/textconv.h"

CInterfaceList::CInterfaceList(const os::InterfaceSource* source_, const os::InterfaceClassGuid* interfaceClass_,
                               InterfaceClass driven_)
    : source(source_), interfaceClass(interfaceClass_), driven(driven_), snapshot(source_->take(interfaceClass_))
{
}

CInterfaceList::~CInterfaceList()
{
    if (snapshot != 0) source->release(snapshot);
}

bool CInterfaceList::Next()
{
    if (snapshot == 0) return false;
    // Fetched into a copy, so current changes only once the outcome is known.
    os::InterfaceEntry fetched = current;
    if (!source->fetch(snapshot, memberIndex, &fetched)) {
        // A failed fetch may have reused the storage the last entry pointed into.
        current = os::InterfaceEntry();
        return false;
    }
    current = fetched;
    ++memberIndex;
    return true;
}

LStringRef CInterfaceList::GetInstanceId() const
{
    return LStringFromUtf16(current.instanceId, current.instanceIdLength);
}

LStringRef CInterfaceList::DevicePath() const { return LStringFromUtf16(current.devicePath, current.devicePathLength); }

CDeviceEnum::CDeviceEnum() : CDeviceEnum(os::CurrentInterfaceSource()) {}

CDeviceEnum::CDeviceEnum(const os::InterfaceSource* source)
    : firstList(source, &os::kInterfaceClasses[0], InterfaceClass::Usb),
      secondList(source, &os::kInterfaceClasses[1], InterfaceClass::File)
{
}

bool CDeviceEnum::Next()
{
    // Next on a list retries the member it failed on, so the switch is remembered here and the
    // first list is not asked again.
    if (currentList == 1) return secondList.Next();
    if (firstList.Next()) return true;
    currentList = 1;
    return secondList.Next();
}

LStringRef CDeviceEnum::DevicePath() const { return Current().DevicePath(); }

// The list number also picks the rule: 0 tries the instance ID and 1 the serial, before either
// falls back to the checksum.
LStringRef CDeviceEnum::GetIdentifier() const { return IdentifierOf(currentList, Current().current); }

CDeviceEnum* DeviceEnumNew() { return new (std::nothrow) CDeviceEnum(); }

void DeviceEnumDelete(CDeviceEnum* enumerator) { delete enumerator; }

int DeviceEnumNextW(CDeviceEnum* enumerator, char16_t* buffer)
{
    // The null checks come before Next, so a call with a null buffer does not use up an interface.
    if (enumerator == nullptr || buffer == nullptr || !enumerator->Next()) return 0;
    const LStringRef identifier = enumerator->GetIdentifier();
    const LWideString wide(identifier.Data());
    // Identifiers never exceed the buffer; the bound only guards the copy.
    const uint32_t units = wide.length < kIdentifierMaxUnits ? wide.length : kIdentifierMaxUnits - 1;
    std::memcpy(buffer, wide.text, units * sizeof(char16_t));
    buffer[units] = 0;
    return 1;
}

int DeviceEnumNextA(CDeviceEnum* enumerator, char* buffer)
{
    if (enumerator == nullptr || buffer == nullptr || !enumerator->Next()) return 0;
    WriteIdentifierUtf8(*enumerator, buffer);
    return 1;
}

void WriteIdentifierUtf8(const CDeviceEnum& enumerator, char* buffer)
{
    const LStringRef identifier = enumerator.GetIdentifier();
    // Through the same 16-unit form that the UTF-16 call hands out, so both
    // calls give the same identifier for the same interface.
    const LWideString wide(identifier.Data());
    const uint32_t units = wide.length < kIdentifierMaxUnits ? wide.length : kIdentifierMaxUnits - 1;
    const LStringRef narrow = LStringFromUtf16(wide.text, units);
    uint32_t bytes = narrow.Length();
    // 15 units of at most 3 bytes make 45, which leaves the last of the 46 bytes for the
    // terminator.
    if (bytes > kIdentifierMaxUtf8Bytes - 1) bytes = kIdentifierMaxUtf8Bytes - 1;
    std::memcpy(buffer, narrow.Data(), bytes);
    buffer[bytes] = 0;
}
