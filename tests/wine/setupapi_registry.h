// Interfaces registered with SetupAPI in the Wine prefix for the length of a
// test, as the system's device lists then report them. Every test process of
// the prefix that registers interfaces holds one named lock while its
// registrations exist, so that suites running side by side never see each
// other's interfaces in their walks or open each other's devices.
#pragma once
#include <windows.h>
#include <setupapi.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "os/os_discovery.h"

namespace winetest {

inline GUID ClassGuid(uint32_t list)
{
    GUID guid;
    static_assert(sizeof(guid) == sizeof(os::kInterfaceClasses[0]), "same layout");
    std::memcpy(&guid, &os::kInterfaceClasses[list], sizeof(guid));
    return guid;
}

// The prefix-wide lock over registrations. The mutex is recursive for its
// owning thread, so every registration of a test may take it; it is free
// again once the test's last registration is gone. A holder that died leaves
// it abandoned, which still hands it on.
class RegistrationLock {
public:
    RegistrationLock()
    {
        mutex_ = CreateMutexW(nullptr, FALSE, L"VexaWineTestRegistrations");
        if (mutex_ == nullptr) return;
        const DWORD got = WaitForSingleObject(mutex_, 30000);
        held = got == WAIT_OBJECT_0 || got == WAIT_ABANDONED;
    }
    ~RegistrationLock()
    {
        if (held) ReleaseMutex(mutex_);
        if (mutex_ != nullptr) CloseHandle(mutex_);
    }
    RegistrationLock(const RegistrationLock&) = delete;
    RegistrationLock& operator=(const RegistrationLock&) = delete;

    bool held = false;

private:
    HANDLE mutex_ = nullptr;
};

// One interface registered for the length of a test, removed again after.
class RegisteredInterface {
public:
    // serial: the DeviceSerialNumber value's bytes as stored (null: no value).
    RegisteredInterface(const std::wstring& instanceId, uint32_t list, bool linked, const BYTE* serial,
                        DWORD serialBytes)
    {
        if (!lock_.held) return;
        const GUID interfaceClass = ClassGuid(list);
        set_ = SetupDiCreateDeviceInfoList(&interfaceClass, nullptr);
        if (set_ == INVALID_HANDLE_VALUE) return;
        // A device left behind by an interrupted run goes first.
        SP_DEVINFO_DATA stale{};
        stale.cbSize = sizeof(stale);
        if (SetupDiOpenDeviceInfoW(set_, instanceId.c_str(), nullptr, 0, &stale)) {
            SetupDiRemoveDevice(set_, &stale);
        }
        device_.cbSize = sizeof(device_);
        if (!SetupDiCreateDeviceInfoW(set_, instanceId.c_str(), &interfaceClass, nullptr, nullptr, 0, &device_)) {
            return;
        }
        created_ = true;
        if (!SetupDiRegisterDeviceInfo(set_, &device_, 0, nullptr, nullptr, nullptr)) return;
        SP_DEVICE_INTERFACE_DATA iface{};
        iface.cbSize = sizeof(iface);
        if (!SetupDiCreateDeviceInterfaceW(set_, &device_, &interfaceClass, nullptr, 0, &iface)) return;
        if (serial != nullptr && !SetSerial(&iface, serial, serialBytes)) return;
        if (!ReadPath(&iface)) return;
        // The system counts an interface as present while its link is up:
        // DeviceClasses\{class}\##?#<device path after \\?\>\#\Control, Linked = 1.
        if (linked && !Link(list)) return;
        ok = true;
    }

    ~RegisteredInterface()
    {
        if (created_) SetupDiRemoveDevice(set_, &device_);
        if (set_ != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(set_);
    }

    RegisteredInterface(const RegisteredInterface&) = delete;
    RegisteredInterface& operator=(const RegisteredInterface&) = delete;

    bool ok = false;
    // The device path as the registration reported it.
    std::wstring path;

private:
    bool SetSerial(SP_DEVICE_INTERFACE_DATA* iface, const BYTE* serial, DWORD serialBytes)
    {
        HKEY key = SetupDiCreateDeviceInterfaceRegKeyW(set_, iface, 0, KEY_ALL_ACCESS, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) return false;
        const LONG set = RegSetValueExW(key, L"DeviceSerialNumber", 0, REG_SZ, serial, serialBytes);
        RegCloseKey(key);
        return set == ERROR_SUCCESS;
    }

    bool ReadPath(SP_DEVICE_INTERFACE_DATA* iface)
    {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set_, iface, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(*detail);
        if (!SetupDiGetDeviceInterfaceDetailW(set_, iface, detail, required, nullptr, nullptr)) return false;
        path = detail->DevicePath;
        return true;
    }

    bool Link(uint32_t list)
    {
        if (path.size() < 4) return false;
        wchar_t classText[64];
        const GUID guid = ClassGuid(list);
        if (StringFromGUID2(guid, classText, 64) == 0) return false;
        const std::wstring keyName = L"SYSTEM\\CurrentControlSet\\Control\\DeviceClasses\\" + std::wstring(classText) +
                                     L"\\##?#" + path.substr(4) + L"\\#\\Control";
        HKEY key = nullptr;
        if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr) != ERROR_SUCCESS) {
            return false;
        }
        const DWORD one = 1;
        const LONG set = RegSetValueExW(key, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), sizeof(one));
        RegCloseKey(key);
        return set == ERROR_SUCCESS;
    }

    // First member: taken before anything is registered, released last.
    RegistrationLock lock_;
    HDEVINFO set_ = INVALID_HANDLE_VALUE;
    SP_DEVINFO_DATA device_{};
    bool created_ = false;
};

// The device paths of the present interfaces of a class, in the order and
// the letter case in which the system lists them.
inline std::vector<std::wstring> PresentPaths(uint32_t list)
{
    std::vector<std::wstring> paths;
    const GUID guid = ClassGuid(list);
    HDEVINFO set = SetupDiGetClassDevsW(&guid, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (set == INVALID_HANDLE_VALUE) return paths;
    SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof(iface);
    for (DWORD i = 0; SetupDiEnumDeviceInterfaces(set, nullptr, &guid, i, &iface); ++i) {
        DWORD required = 0;
        SetupDiGetDeviceInterfaceDetailW(set, &iface, nullptr, 0, &required, nullptr);
        if (required < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) continue;
        std::vector<BYTE> buffer(required);
        auto* detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W*>(buffer.data());
        detail->cbSize = sizeof(*detail);
        if (SetupDiGetDeviceInterfaceDetailW(set, &iface, detail, required, nullptr, nullptr)) {
            paths.push_back(detail->DevicePath);
        }
    }
    SetupDiDestroyDeviceInfoList(set);
    return paths;
}

// Device paths name the same interface whatever the letter case.
inline bool SamePath(const std::wstring& a, const std::wstring& b)
{
    return a.size() == b.size() && _wcsicmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace winetest
