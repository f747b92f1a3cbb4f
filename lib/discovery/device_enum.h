// The enumerator over the two device-interface classes. It takes a snapshot of
// both classes when it is created and hands out one interface per step: every
// interface of the first class in the system's order, then every interface of
// the second. Interfaces that arrive later are not seen; a new enumerator
// starts a new walk over a new snapshot. Used on the caller's thread only,
// without any library lock; one enumerator must not be used by two threads
// at once.
#pragma once
#include <cstdint>

#include "os/os_discovery.h"
#include "util/lstring.h"

// How the interfaces of a class are driven, and so which engine opens them:
// through USB pipes, or through reads and writes on their device path.
enum class InterfaceClass : uint32_t {
    Usb = 0,
    File = 1,
};

// One walk over one class.
class CInterfaceList {
public:
    // Takes the class's snapshot from source (no snapshot when it refuses).
    CInterfaceList(const os::InterfaceSource* source, const os::InterfaceClassGuid* interfaceClass,
                   InterfaceClass driven);
    ~CInterfaceList();

    CInterfaceList(const CInterfaceList&) = delete;
    CInterfaceList& operator=(const CInterfaceList&) = delete;

    // Fetches the interface at the member index and moves the index on. On a
    // failure the index stays, so the next call tries the same member again,
    // and there is no current interface until a fetch succeeds.
    bool Next();
    // The current interface's device instance ID (UTF-8), the empty string
    // when it could not be read.
    LStringRef GetInstanceId() const;
    // The current interface's device path (UTF-8), the empty string when there
    // is no current interface.
    LStringRef DevicePath() const;

    const os::InterfaceSource* source;
    const os::InterfaceClassGuid* interfaceClass;
    const InterfaceClass driven;
    os::InterfaceSnapshot snapshot;
    uint32_t memberIndex = 0;
    // What the last successful fetch gave; cleared by a failed one.
    os::InterfaceEntry current;
};

class CDeviceEnum {
public:
    // Snapshots from the system (or the source a test installed).
    CDeviceEnum();
    explicit CDeviceEnum(const os::InterfaceSource* source);

    CDeviceEnum(const CDeviceEnum&) = delete;
    CDeviceEnum& operator=(const CDeviceEnum&) = delete;

    // Advances to the next interface; true when there is one. The first failed
    // step of the first class moves the walk to the second class for good.
    bool Next();
    // The current interface's device path (UTF-8).
    LStringRef DevicePath() const;
    // The current interface's identifier (discovery/identifier.h). Only after
    // a successful Next.
    LStringRef GetIdentifier() const;
    // The class of the current interface: Usb while the first class is
    // walked, File from then on.
    InterfaceClass CurrentClass() const { return Current().driven; }
    // What the system reported about the current interface. Only after a
    // successful Next; valid until the next step or the enumerator's end.
    const os::InterfaceEntry& CurrentEntry() const { return Current().current; }

private:
    uint32_t currentList = 0;
    // Taken in this order, first class first, and released in reverse.
    CInterfaceList firstList;
    CInterfaceList secondList;

    const CInterfaceList& Current() const { return currentList == 0 ? firstList : secondList; }
};

// What the four enumeration exports call. The handle is the enumerator's
// address.

// A new enumerator over the interfaces present now; null when memory is short.
CDeviceEnum* DeviceEnumNew();
// Ends an enumerator; null does nothing.
void DeviceEnumDelete(CDeviceEnum* enumerator);
// Steps to the next interface and writes its identifier as UTF-16 with a 0
// terminator into buffer, which must hold kIdentifierMaxUnits (16) code units.
// 1 when an interface was found; 0 when none is left (or enumerator or
// buffer is null), with the buffer untouched.
int DeviceEnumNextW(CDeviceEnum* enumerator, char16_t* buffer);
// As DeviceEnumNextW, the identifier written as UTF-8 with a 0 terminator into
// buffer, which must hold kIdentifierMaxUtf8Bytes (46) bytes; identifiers of
// decimal digits, the usual kind, take at most 9.
int DeviceEnumNextA(CDeviceEnum* enumerator, char* buffer);
// Writes the current interface's identifier as DeviceEnumNextA hands it out
// (UTF-8, 0-terminated) into buffer of kIdentifierMaxUtf8Bytes bytes. Only
// after a successful Next.
void WriteIdentifierUtf8(const CDeviceEnum& enumerator, char* buffer);
