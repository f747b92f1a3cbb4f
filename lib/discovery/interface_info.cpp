/*
 * Fills a details record for the next interface: how it is driven, its USB IDs, serial number,
 * device path and identifier. Text goes into fixed buffers, and flags in the record tell when a
 * serial was cut or a path did not fit.
 */
#include "discovery/interface_info.h"

#include <cstring>

#include "util/textconv.h"

namespace {

bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }

}  // namespace

// capacity counts the terminator and must be at least 1. With capacity 2, a single two-byte
// character backs n up from 1 to 0, so out is empty and the result is false.
bool CopyUtf8Bounded(const char* text, uint32_t count, char* out, uint32_t capacity)
{
    uint32_t n = count;
    if (n > capacity - 1) {
        n = capacity - 1;
        // Back to the start of the character that would be cut.
        while (n > 0 && IsContinuation(text[n])) --n;
    }
    std::memcpy(out, text, n);
    out[n] = 0;
    return n == count;
}

LStringRef SerialNumberOf(const os::InterfaceEntry& entry)
{
    const struct {
        const char16_t* text;
        uint32_t length;
    } sources[] = {{entry.serial, entry.serialLength}, {entry.usbSerial, entry.usbSerialLength}};
    // The first source with text before its first 0 unit wins, so usbSerial is used only when
    // serial is null or empty.
    for (const auto& source : sources) {
        if (source.text == nullptr) continue;
        uint32_t units = 0;
        while (units < source.length && source.text[units] != 0) ++units;
        if (units != 0) return LStringFromUtf16(source.text, units);
    }
    return LStringRef(LString::Empty());
}

void DescribeEntry(const os::InterfaceEntry& entry, InterfaceClass driven, InterfaceDetails* details)
{
    details->driven = driven;
    details->hasUsbIds = entry.hasUsbIds;
    details->vendorId = entry.hasUsbIds ? entry.vendorId : 0;
    details->productId = entry.hasUsbIds ? entry.productId : 0;
    const LStringRef serial = SerialNumberOf(entry);
    details->serialCut = !CopyUtf8Bounded(serial.Data(), serial.Length(), details->serial, kSerialMaxUtf8Bytes);
    const LStringRef path = LStringFromUtf16(entry.devicePath, entry.devicePathLength);
    details->devicePathTooLong = path.Length() > kDevicePathMaxUtf8Bytes - 1;
    // Unlike the serial, a path is not shortened: a cut path would no longer name the interface.
    if (details->devicePathTooLong) {
        details->devicePath[0] = 0;
    } else {
        CopyUtf8Bounded(path.Data(), path.Length(), details->devicePath, kDevicePathMaxUtf8Bytes);
    }
}

int DeviceEnumNextInfo(CDeviceEnum* enumerator, InterfaceDetails* details)
{
    if (enumerator == nullptr || details == nullptr || !enumerator->Next()) return 0;
    DescribeEntry(enumerator->CurrentEntry(), enumerator->CurrentClass(), details);
    WriteIdentifierUtf8(*enumerator, details->identifier);
    return 1;
}
