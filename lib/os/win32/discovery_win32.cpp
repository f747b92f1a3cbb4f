// Discovery on Windows: SetupAPI's device information set of the present
// interfaces of one class is the snapshot; each fetch reads one member's device
// path, its device's instance ID and the interface's DeviceSerialNumber value.
// The USB vendor and product ids come from the device path (else the instance
// ID), the USB serial number from a USB device's instance ID; the device path
// itself already stays the same across plug-ins, so no location is reported.
// Every size the system reports is checked against the buffer it refers to and
// against a ceiling before anything is read, so that a damaged or hostile
// registry value cannot make the library read or allocate beyond reason.
#include <windows.h>
#include <setupapi.h>

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

#include "os/os_backend.h"
#include "os/usb_instance_text.h"

namespace os {

namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 texts are handed on as char16_t");
static_assert(sizeof(GUID) == sizeof(InterfaceClassGuid), "class GUIDs share the system's layout");

// Ceilings on what one member may bring: device paths and instance IDs are a
// few hundred characters in practice, a serial number a few dozen.
constexpr DWORD kMaxDetailBytes = 64 * 1024;
constexpr DWORD kMaxInstanceIdUnits = 4 * 1024;
constexpr DWORD kMaxSerialBytes = 4 * 1024;

constexpr DWORD kPathOffset = static_cast<DWORD>(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_W, DevicePath));

// A heap block that only grows; its old contents are never kept.
struct Block {
    void* data = nullptr;
    DWORD size = 0;

    bool Reserve(DWORD bytes)
    {
        if (bytes <= size) return true;
        void* fresh = std::malloc(bytes);
        if (fresh == nullptr) return false;
        std::free(data);
        data = fresh;
        size = bytes;
        return true;
    }
    ~Block() { std::free(data); }
};

struct Snapshot {
    HDEVINFO set = INVALID_HANDLE_VALUE;
    GUID interfaceClass{};
    Block detail;
    Block instanceId;
    Block serial;
};

// Code units before the first 0 unit, no more than capacity.
uint32_t BoundedLength(const wchar_t* text, uint32_t capacity)
{
    uint32_t n = 0;
    while (n < capacity && text[n] != 0) ++n;
    return n;
}

InterfaceSnapshot Take(const InterfaceClassGuid* interfaceClass)
{
    GUID guid;
    std::memcpy(&guid, interfaceClass, sizeof(guid));
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return 0;
    Snapshot* snapshot = new (std::nothrow) Snapshot;
    if (snapshot == nullptr) {
        SetupDiDestroyDeviceInfoList(set);
        return 0;
    }
    snapshot->set = set;
    snapshot->interfaceClass = guid;
    return reinterpret_cast<InterfaceSnapshot>(snapshot);
}

void Release(InterfaceSnapshot handle)
{
    Snapshot* snapshot = reinterpret_cast<Snapshot*>(handle);
    if (snapshot == nullptr) return;
    if (snapshot->set != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(snapshot->set);
    delete snapshot;
}

// The device's instance ID into the snapshot's block; length 0 when it cannot
// be read (the identifier then falls back to the device path).
uint32_t ReadInstanceId(Snapshot* snapshot, SP_DEVINFO_DATA* device)
{
    DWORD required = 0;
    SetupDiGetDeviceInstanceIdW(snapshot->set, device, nullptr, 0, &required);
    if (required == 0 || required > kMaxInstanceIdUnits) return 0;
    if (!snapshot->instanceId.Reserve(required * sizeof(wchar_t))) return 0;
    wchar_t* text = static_cast<wchar_t*>(snapshot->instanceId.data);
    DWORD written = 0;
    if (!SetupDiGetDeviceInstanceIdW(snapshot->set, device, text, required, &written)) return 0;
    return BoundedLength(text, required);
}

// The interface's DeviceSerialNumber value into the snapshot's block, as the
// UTF-16 units of the bytes actually returned (an odd last byte is dropped; a
// value without its terminator is bounded by its size). False when there is
// no such value or it cannot be read.
bool ReadSerial(Snapshot* snapshot, SP_DEVICE_INTERFACE_DATA* iface, uint32_t* units)
{
    HKEY key = SetupDiOpenDeviceInterfaceRegKey(snapshot->set, iface, 0, KEY_READ);
    if (key == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE) || key == nullptr) return false;
    bool ok = false;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key, L"DeviceSerialNumber", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        size <= kMaxSerialBytes) {
        // At least one byte, so that an empty value still has a block to point at.
        const DWORD capacity = size != 0 ? size : 1;
        if (snapshot->serial.Reserve(capacity)) {
            DWORD got = capacity;
            if (RegQueryValueExW(key, L"DeviceSerialNumber", nullptr, &type, static_cast<BYTE*>(snapshot->serial.data),
                                 &got) == ERROR_SUCCESS &&
                got <= capacity) {
                *units = got / sizeof(wchar_t);
                ok = true;
            }
        }
    }
    RegCloseKey(key);
    return ok;
}

bool Fetch(InterfaceSnapshot handle, uint32_t index, InterfaceEntry* entry)
{
    Snapshot* snapshot = reinterpret_cast<Snapshot*>(handle);
    if (snapshot == nullptr || snapshot->set == INVALID_HANDLE_VALUE) return false;

    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    if (!SetupDiEnumDeviceInterfaces(snapshot->set, nullptr, &snapshot->interfaceClass, index, &iface)) return false;

    DWORD required = 0;
    SetupDiGetDeviceInterfaceDetailW(snapshot->set, &iface, nullptr, 0, &required, nullptr);
    if (required < kPathOffset + sizeof(wchar_t) || required > kMaxDetailBytes) return false;
    if (!snapshot->detail.Reserve(required)) return false;
    std::memset(snapshot->detail.data, 0, required);
    auto* detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(snapshot->detail.data);
    // The size of the fixed part of the record, not of the whole buffer.
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W);
    SP_DEVINFO_DATA device{};
    device.cbSize = sizeof(device);
    if (!SetupDiGetDeviceInterfaceDetailW(snapshot->set, &iface, detail, required, nullptr, &device)) return false;

    InterfaceEntry fetched;
    fetched.devicePath = reinterpret_cast<const char16_t*>(detail->DevicePath);
    fetched.devicePathLength = BoundedLength(detail->DevicePath, (required - kPathOffset) / sizeof(wchar_t));
    fetched.instanceIdLength = ReadInstanceId(snapshot, &device);
    if (fetched.instanceIdLength != 0) {
        fetched.instanceId = static_cast<const char16_t*>(snapshot->instanceId.data);
    }
    uint32_t serialUnits = 0;
    if (ReadSerial(snapshot, &iface, &serialUnits)) {
        fetched.serial = static_cast<const char16_t*>(snapshot->serial.data);
        fetched.serialLength = serialUnits;
    }
    fetched.hasUsbIds =
        FindUsbIds(fetched.devicePath, fetched.devicePathLength, &fetched.vendorId, &fetched.productId) ||
        FindUsbIds(fetched.instanceId, fetched.instanceIdLength, &fetched.vendorId, &fetched.productId);
    uint32_t serialStart = 0;
    uint32_t serialCount = 0;
    if (UsbInstanceSerial(fetched.instanceId, fetched.instanceIdLength, &serialStart, &serialCount)) {
        fetched.usbSerial = fetched.instanceId + serialStart;
        fetched.usbSerialLength = serialCount;
    }
    *entry = fetched;
    return true;
}

const InterfaceSource kSystemSource = {Take, Fetch, Release};

}  // namespace

const InterfaceSource* SystemInterfaceSource() { return &kSystemSource; }

}  // namespace os
