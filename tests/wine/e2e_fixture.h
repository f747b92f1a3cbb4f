// End to end under Wine: interfaces registered with SetupAPI whose device
// paths open simulated devices, driven only through the exports of the built
// VexaLib.dll. First-class devices are the simulated winusb.dll's; second-class
// devices are named-pipe servers played by the test.
//
// How a first-class path reaches its simulated device: the system resolves
// \??\<name> (the device path \\?\<name>) by looking for <name>, in lower
// case, in the prefix's dosdevices folder before it asks the object manager.
// A link in the object manager reaches only objects the server keeps (pipes,
// devices), not files; so the device file is plugged in right there, and the
// simulated winusb.dll knows the opened handle by that file's name.
#pragma once
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cwchar>
#include <memory>
#include <string>
#include <vector>

#include "discovery/crc16.h"
#include "e2e_pipe_device.h"
#include "e2e_vexa_dll.h"
#include "setupapi_registry.h"
#include "wine_usb_fixture.h"

namespace winetest {

constexpr uint32_t kFirstClass = 0;
constexpr uint32_t kSecondClass = 1;

// The prefix's dosdevices folder as a path the test can create files in;
// empty when the system is not Wine.
inline std::wstring DosDevicesFolder()
{
    using ToUnixFn = char*(CDECL*)(const wchar_t*);
    using ToDosFn = wchar_t*(CDECL*)(const char*);
    HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
    const auto toUnix =
        reinterpret_cast<ToUnixFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_unix_file_name")));
    const auto toDos =
        reinterpret_cast<ToDosFn>(reinterpret_cast<void*>(GetProcAddress(kernel, "wine_get_dos_file_name")));
    if (toUnix == nullptr || toDos == nullptr) return std::wstring();
    // Drive C: is a link in that folder: <prefix>/dosdevices/c:/
    char* driveC = toUnix(L"C:\\");
    if (driveC == nullptr) return std::wstring();
    std::string folder(driveC);
    HeapFree(GetProcessHeap(), 0, driveC);
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    const size_t slash = folder.rfind('/');
    if (slash == std::string::npos) return std::wstring();
    folder.resize(slash);
    wchar_t* dos = toDos(folder.c_str());
    if (dos == nullptr) return std::wstring();
    const std::wstring result(dos);
    HeapFree(GetProcessHeap(), 0, dos);
    return result;
}

// The file that the device path \\?\<name> opens.
inline std::wstring DeviceFileOf(const std::wstring& devicePath)
{
    std::wstring name = devicePath.substr(devicePath.size() < 4 ? 0 : 4);
    for (wchar_t& c : name) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return DosDevicesFolder() + L"\\" + name;
}

// The identifier that falls back to the device path: the path's CRC-16 as 8
// decimal digits.
inline std::string ChecksumIdentifier(const std::wstring& devicePath)
{
    const std::string utf8 = Utf8(devicePath);
    char text[16];
    std::snprintf(text, sizeof text, "%08u", static_cast<unsigned>(Crc16(utf8.data(), utf8.size())));
    return text;
}

inline std::wstring Wide(const std::string& utf8)
{
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, nullptr, 0);
    if (n <= 1) return std::wstring();
    std::wstring out(static_cast<size_t>(n - 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.c_str(), -1, &out[0], n);
    return out;
}

class E2eWineTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(dll.Load()) << "VexaLib.dll not loaded, or a call missing; looked at:\n" << dll.tried;
        ASSERT_TRUE(sim.Load()) << "winusb.dll in the prefix's system32 is not the simulated one: install "
                                   "tests/wine/simwinusb's build there and run with WINEDLLOVERRIDES=winusb=n";
        ASSERT_FALSE(DosDevicesFolder().empty()) << "not running under Wine";
    }

    void TearDown() override
    {
        // Devices first, then what they stand on: handles, pipe servers, the
        // simulated devices and their files, and last the registrations.
        for (VexaHandle handle : handles_) dll.close(handle);
        handles_.clear();
        pipes_.clear();
        if (sim.reset != nullptr) sim.reset();
        registrations_.clear();
    }

    RegisteredInterface* Register(const std::wstring& instanceId, uint32_t list, const wchar_t* serial = nullptr)
    {
        const DWORD bytes = serial != nullptr ? static_cast<DWORD>((wcslen(serial) + 1) * sizeof(wchar_t)) : 0;
        registrations_.push_back(std::make_unique<RegisteredInterface>(instanceId, list, true,
                                                                       reinterpret_cast<const BYTE*>(serial), bytes));
        RegisteredInterface* added = registrations_.back().get();
        EXPECT_TRUE(added->ok) << Utf8(instanceId);
        return added->ok ? added : nullptr;
    }

    // Takes a registration away again, as an unplug does (SetupDiRemoveDevice).
    void Unregister(const std::wstring& path)
    {
        for (auto it = registrations_.begin(); it != registrations_.end(); ++it) {
            if ((*it)->path == path) {
                registrations_.erase(it);
                return;
            }
        }
    }

    // A first-class interface whose path opens a simulated device; returns the
    // device's number, 0 when it could not be set up.
    int PlugUsb(const std::wstring& instanceId, const wchar_t* serial = nullptr)
    {
        RegisteredInterface* added = Register(instanceId, kFirstClass, serial);
        if (added == nullptr) return 0;
        const int device = sim.plug(DeviceFileOf(added->path).c_str());
        EXPECT_NE(device, 0) << "no device file at " << Utf8(DeviceFileOf(added->path));
        return device;
    }

    // A second-class interface whose path opens a pipe server of the test.
    PipeDevice* AddPipe(const std::wstring& instanceId, const wchar_t* serial = nullptr)
    {
        RegisteredInterface* added = Register(instanceId, kSecondClass, serial);
        if (added == nullptr) return nullptr;
        pipes_.push_back(std::make_unique<PipeDevice>(added->path));
        EXPECT_TRUE(pipes_.back()->ok) << "no pipe server for " << Utf8(added->path);
        return pipes_.back()->ok ? pipes_.back().get() : nullptr;
    }

    // Closed by the fixture unless the test closes it first (Closed).
    VexaHandle Track(VexaHandle handle)
    {
        if (handle != nullptr) handles_.push_back(handle);
        return handle;
    }
    void Closed(VexaHandle handle)
    {
        for (auto it = handles_.begin(); it != handles_.end(); ++it) {
            if (*it == handle) {
                handles_.erase(it);
                return;
            }
        }
    }
    void Close(VexaHandle handle)
    {
        Closed(handle);
        dll.close(handle);
    }

    // The device path of the index-th interface the test registered.
    const std::wstring& PathOf(size_t index) const { return registrations_[index]->path; }

    VexaHandle OpenW(const std::string& identifier) { return Track(dll.openIdW(Wide(identifier).c_str())); }
    VexaHandle OpenA(const std::string& identifier) { return Track(dll.openIdA(identifier.c_str())); }

    // The bytes the device received in its index-th OUT transfer.
    std::vector<uint8_t> Received(int device, uint32_t index)
    {
        std::vector<uint8_t> bytes(sim.write(device, index, nullptr, 0, nullptr));
        sim.write(device, index, bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
        return bytes;
    }

    VexaDll dll;
    SimWinUsb sim;

private:
    std::vector<VexaHandle> handles_;
    // Destroyed after the pipes that stand on them: declared before.
    std::vector<std::unique_ptr<RegisteredInterface>> registrations_;
    std::vector<std::unique_ptr<PipeDevice>> pipes_;
};

}  // namespace winetest
