// Discovery on Linux through libudev: a class's interfaces are the devices
// whose VEXA_INTERFACE_CLASS property names the class GUID (set by the udev
// rules that come with the library), in the order of their sysfs paths. The
// device path is the device node; the instance ID is built as the system
// builds one for a USB device, USB\VID_xxxx&PID_xxxx\<serial>, so a device
// whose serial is a four-digit number has the same identifier on both
// systems; the serial is the VEXA_SERIAL property, else the USB serial. An
// interface that is a USB device itself also reports its sysfs device path,
// which the identifier's checksum covers instead of the device node: the node
// (/dev/bus/usb/BBB/DDD) takes a new device number at every plug-in, the sysfs
// path only changes with the port.
#include <libudev.h>
#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "os/os_backend.h"
#include "util/utf_codec.h"

namespace os {

namespace {

struct Member {
    std::string syspath;
    std::u16string devicePath;
    std::u16string instanceId;
    std::u16string serial;
    bool hasSerial = false;
    std::u16string location;
    bool hasLocation = false;
    std::u16string usbSerial;
    bool hasUsbSerial = false;
    bool hasUsbIds = false;
    uint16_t vendorId = 0;
    uint16_t productId = 0;
};

struct Snapshot {
    std::vector<Member> members;
};

std::u16string Utf16(const char* text)
{
    if (text == nullptr) return {};
    const uint32_t n = static_cast<uint32_t>(std::strlen(text));
    std::u16string out(n, u'\0');
    uint32_t produced = 0;
    if (DecodeUtf8ToUtf16(text, n, &out[0], n, &produced) != ConvertResult::Ok) return {};
    out.resize(produced);
    return out;
}

std::string GuidText(const InterfaceClassGuid& g)
{
    char text[40];  // 38 characters and the terminator
    if (std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.data1, g.data2,
                      g.data3, g.data4[0], g.data4[1], g.data4[2], g.data4[3], g.data4[4], g.data4[5], g.data4[6],
                      g.data4[7]) < 0) {
        return {};
    }
    return text;
}

// The USB device the interface belongs to: itself, or the USB device above it
// (a serial port's, for example). May be null.
udev_device* UsbDeviceOf(udev_device* device)
{
    const char* type = udev_device_get_devtype(device);
    if (type != nullptr && std::strcmp(type, "usb_device") == 0) return device;
    return udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device");
}

// A sysfs attribute holding a 16-bit hexadecimal id ("1234", as idVendor and
// idProduct hold it, with or without a line end); false when it is missing or
// is no such number.
bool ReadHexId(udev_device* device, const char* attribute, uint16_t* id)
{
    const char* text = udev_device_get_sysattr_value(device, attribute);
    if (text == nullptr) return false;
    char* end = nullptr;
    const unsigned long value = std::strtoul(text, &end, 16);
    if (end == text || value > 0xFFFFu) return false;
    *id = static_cast<uint16_t>(value);
    return true;
}

// USB\VID_xxxx&PID_xxxx\<serial, else the device's sysfs name>; empty
// without vendor and product ids.
std::string InstanceId(udev_device* usb)
{
    if (usb == nullptr) return {};
    const char* vendor = udev_device_get_sysattr_value(usb, "idVendor");
    const char* product = udev_device_get_sysattr_value(usb, "idProduct");
    if (vendor == nullptr || product == nullptr) return {};
    const char* serial = udev_device_get_sysattr_value(usb, "serial");
    if (serial == nullptr) serial = udev_device_get_sysname(usb);
    char head[32];  // 22 characters and the terminator
    if (std::snprintf(head, sizeof head, "USB\\VID_%04lX&PID_%04lX\\", std::strtoul(vendor, nullptr, 16) & 0xFFFFu,
                      std::strtoul(product, nullptr, 16) & 0xFFFFu) < 0) {
        return {};
    }
    return std::string(head) + (serial != nullptr ? serial : "");
}

void AddMember(Snapshot* snapshot, udev_device* device)
{
    const char* node = udev_device_get_devnode(device);
    if (node == nullptr) return;  // nothing to open
    udev_device* usb = UsbDeviceOf(device);
    const char* serial = udev_device_get_property_value(device, "VEXA_SERIAL");
    if (serial == nullptr && usb != nullptr) serial = udev_device_get_sysattr_value(usb, "serial");
    Member m;
    m.syspath = udev_device_get_syspath(device);
    m.devicePath = Utf16(node);
    m.instanceId = Utf16(InstanceId(usb).c_str());
    m.hasSerial = serial != nullptr;
    m.serial = Utf16(serial);
    if (usb != nullptr) {
        const char* usbSerial = udev_device_get_sysattr_value(usb, "serial");
        m.hasUsbSerial = usbSerial != nullptr;
        m.usbSerial = Utf16(usbSerial);
        m.hasUsbIds = ReadHexId(usb, "idVendor", &m.vendorId) && ReadHexId(usb, "idProduct", &m.productId);
        if (!m.hasUsbIds) m.vendorId = m.productId = 0;
    }
    if (usb == device) {
        const char* devpath = udev_device_get_devpath(device);
        m.hasLocation = devpath != nullptr && devpath[0] != 0;
        m.location = Utf16(devpath);
    }
    snapshot->members.push_back(std::move(m));
}

bool IsClass(udev_device* device, const std::string& guid)
{
    const char* value = udev_device_get_property_value(device, "VEXA_INTERFACE_CLASS");
    return value != nullptr && strcasecmp(value, guid.c_str()) == 0;
}

void Collect(udev* context, const std::string& guid, Snapshot* snapshot)
{
    udev_enumerate* walk = udev_enumerate_new(context);
    if (walk == nullptr) return;
    // Every device with the property; the GUID is compared here, without
    // regard to case.
    udev_enumerate_add_match_property(walk, "VEXA_INTERFACE_CLASS", "*");
    udev_enumerate_scan_devices(walk);
    udev_list_entry* entry = nullptr;
    udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(walk))
    {
        udev_device* device = udev_device_new_from_syspath(context, udev_list_entry_get_name(entry));
        if (device == nullptr) continue;
        if (IsClass(device, guid)) AddMember(snapshot, device);
        udev_device_unref(device);
    }
    udev_enumerate_unref(walk);
    std::sort(snapshot->members.begin(), snapshot->members.end(),
              [](const Member& a, const Member& b) { return a.syspath < b.syspath; });
}

InterfaceSnapshot TakeSystem(const InterfaceClassGuid* interfaceClass)
{
    udev* context = udev_new();
    if (context == nullptr) return 0;
    Snapshot* snapshot = nullptr;
    try {
        snapshot = new Snapshot;
        Collect(context, GuidText(*interfaceClass), snapshot);
    } catch (const std::bad_alloc&) {
        delete snapshot;
        snapshot = nullptr;
    }
    udev_unref(context);
    return reinterpret_cast<InterfaceSnapshot>(snapshot);
}

bool FetchSystem(InterfaceSnapshot snapshot, uint32_t index, InterfaceEntry* entry)
{
    const auto* s = reinterpret_cast<const Snapshot*>(snapshot);
    if (index >= s->members.size()) return false;
    const Member& m = s->members[index];
    entry->devicePath = m.devicePath.data();
    entry->devicePathLength = static_cast<uint32_t>(m.devicePath.size());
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
    return true;
}

void ReleaseSystem(InterfaceSnapshot snapshot) { delete reinterpret_cast<Snapshot*>(snapshot); }

const InterfaceSource kSystemSource = {TakeSystem, FetchSystem, ReleaseSystem};

}  // namespace

const InterfaceSource* SystemInterfaceSource() { return &kSystemSource; }

}  // namespace os
