/*
 * Turns short device descriptions into the text records umockdev reads, and pairs every USB device
 * that has a node with a simulated interface answering its ioctls. AddUsb attaches that handler,
 * then adds the device, then lets the node answer polls. The testbed owns the interfaces until its
 * own end, so the pointers it hands out outlive RemoveUsb.
 */
#include "testbed.h"

#include <cstdio>

namespace umock {

namespace {

// Device, configuration, interface 0 (vendor class) and its two interrupt
// endpoints, IN 0x81 and OUT 0x02, 64-byte packets.
constexpr uint8_t kDescriptors[] = {
    0x12, 0x01, 0x00, 0x02, 0x00, 0x00, 0x00, 0x40, 0x34, 0x12, 0xCD, 0xAB, 0x00, 0x01, 0x01, 0x02, 0x03,
    0x01, 0x09, 0x02, 0x20, 0x00, 0x01, 0x01, 0x00, 0x80, 0x32, 0x09, 0x04, 0x00, 0x00, 0x02, 0xFF, 0x00,
    0x00, 0x00, 0x07, 0x05, 0x81, 0x03, 0x40, 0x00, 0x01, 0x07, 0x05, 0x02, 0x03, 0x40, 0x00, 0x01,
};

// Upper-case hex, as umockdev wants it.
std::string DescriptorHex()
{
    std::string hex;
    char two[3];
    for (uint8_t b : kDescriptors) {
        std::snprintf(two, sizeof two, "%02X", b);
        hex += two;
    }
    return hex;
}

std::string Description(const EmulatedUsb& s)
{
    // Padded to three digits as in UsbDevnode, so device 2 is 002 both in the node's path and in
    // DEVNAME.
    char devnum[8];
    std::snprintf(devnum, sizeof devnum, "%03u", s.devnum);
    std::string text = "P: /devices/vexa-usb/" + s.sysname + "\n";
    // Without the N line umockdev makes no node, yet DEVNAME below still names one: the device is
    // listed but cannot be opened.
    if (s.withNode) text += std::string("N: bus/usb/001/") + devnum + "=" + DescriptorHex() + "\n";
    text += "E: SUBSYSTEM=usb\nE: DEVTYPE=usb_device\nE: BUSNUM=001\n";
    text += std::string("E: DEVNUM=") + devnum + "\n";
    text += "E: DEVNAME=" + UsbDevnode(s.devnum) + "\n";
    text += "E: VEXA_INTERFACE_CLASS=" + s.interfaceClass + "\n";
    // The backslash and n reach umockdev as two characters, which it decodes to the newline that
    // ends a sysfs attribute.
    text += "A: idVendor=1234\\n\nA: idProduct=abcd\\n\nA: busnum=1\\n\n";
    text += "A: devnum=" + std::to_string(s.devnum) + "\\n\n";
    text += "A: speed=12\\n\nA: bConfigurationValue=1\\n\nA: bNumConfigurations=1\\n\n";
    if (!s.serial.empty()) text += "A: serial=" + s.serial + "\\n\n";
    text += "H: descriptors=" + DescriptorHex() + "\n";
    return text;
}

}  // namespace

std::string UsbDevnode(uint32_t devnum)
{
    char path[32];
    std::snprintf(path, sizeof path, "/dev/bus/usb/001/%03u", devnum);
    return path;
}

Testbed::Testbed() : testbed_(umockdev_testbed_new()) {}

Testbed::~Testbed()
{
    // Each interface detaches its handler from the testbed as it goes, so this comes before the
    // testbed's reference is dropped.
    interfaces_.clear();
    g_object_unref(testbed_);
}

UsbfsInterface* Testbed::AddUsb(const EmulatedUsb& usb)
{
    UsbfsInterface* served = nullptr;
    // The handler is attached first, so that the node never exists unserved.
    if (usb.withNode) {
        interfaces_.push_back(std::make_unique<UsbfsInterface>(testbed_, UsbDevnode(usb.devnum), usb.devnum));
        // Stays valid as the vector grows, since only the owning pointers move.
        served = interfaces_.back().get();
    }
    umockdev_testbed_add_from_string(testbed_, Description(usb).c_str(), nullptr);
    if (served != nullptr) served->AnswerPollsOnNode();
    return served;
}

void Testbed::RemoveUsb(const std::string& sysname)
{
    umockdev_testbed_remove_device(testbed_, ("/sys/devices/vexa-usb/" + sysname).c_str());
}

void Testbed::AddFile(const EmulatedFile& s)
{
    std::string text = "P: /devices/virtual/vexa/" + s.sysname + "\n";
    text += "N: " + s.sysname + "\n";
    text += "E: SUBSYSTEM=vexa\nE: DEVNAME=/dev/" + s.sysname + "\n";
    text += "E: VEXA_INTERFACE_CLASS=" + s.interfaceClass + "\n";
    if (!s.vexaSerial.empty()) text += "E: VEXA_SERIAL=" + s.vexaSerial + "\n";
    umockdev_testbed_add_from_string(testbed_, text.c_str(), nullptr);
}

std::string Testbed::RealPath(const std::string& path) const
{
    gchar* root = umockdev_testbed_get_root_dir(testbed_);
    std::string real = std::string(root) + path;
    g_free(root);
    return real;
}

}  // namespace umock
