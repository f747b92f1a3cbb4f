#include "discovery/identifier.h"

#include "discovery/crc16.h"
#include "util/lstringbuilder.h"
#include "util/textconv.h"

namespace {

bool IsSeparator(char c) { return c == '\\' || c == ':'; }
bool IsContinuation(char c) { return (static_cast<unsigned char>(c) & 0xC0u) == 0x80u; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The identifier length limit applies to the text as it will be handed out.
constexpr uint32_t kMaxSerialUnits = kIdentifierMaxUnits - 1;

}  // namespace

const char* LastPathComponent(const char* text)
{
    const char* component = text;
    const char* p = text;
    while (*p != 0) {
        const char* next = p + 1;
        while (*next != 0 && IsContinuation(*next)) ++next;
        if (IsSeparator(*p)) component = next;
        p = next;
    }
    return component;
}

bool IsInstanceNumber(const char* component)
{
    // Four bytes read as a signed long reach 1000 only as four decimal digits:
    // a sign, a blank or a base prefix leaves at most three digits to read
    // (0x... gives at most 0xFF, 0... at most 0777), so the check below is
    // the same as reading the number and testing its range.
    for (int i = 0; i < 4; ++i) {
        if (!IsDigit(component[i])) return false;
    }
    return component[4] == 0 && component[0] != '0';
}

bool ReadDeviceSerialNumber(const os::InterfaceEntry& entry, LStringRef& serial)
{
    if (entry.serial == nullptr) return false;
    uint32_t units = 0;
    while (units < entry.serialLength && entry.serial[units] != 0) ++units;
    if (units > kMaxSerialUnits) return false;
    serial = LStringFromUtf16(entry.serial, units);
    return true;
}

LStringRef CrcIdentifier(const char* devicePath, uint32_t count)
{
    LStringBuilder builder;
    builder.AppendZeroPadded(Crc16(devicePath, count), 8);
    if (builder.failed) return LStringRef(LString::Empty());
    return LStringRef(LString::Create(builder.Text(), builder.length));
}

LStringRef IdentifierOf(uint32_t list, const os::InterfaceEntry& entry)
{
    if (list == 0) {
        const LStringRef instanceId = LStringFromUtf16(entry.instanceId, entry.instanceIdLength);
        const char* component = LastPathComponent(instanceId.Data());
        if (IsInstanceNumber(component)) return LStringRef(LString::Create(component, 4));
    } else {
        LStringRef serial;
        if (ReadDeviceSerialNumber(entry, serial) && serial.Length() != 0) return serial;
    }
    const LStringRef text = ChecksummedText(entry);
    return CrcIdentifier(text.Data(), text.Length());
}

LStringRef ChecksummedText(const os::InterfaceEntry& entry)
{
    if (entry.location != nullptr && entry.locationLength != 0) {
        return LStringFromUtf16(entry.location, entry.locationLength);
    }
    return LStringFromUtf16(entry.devicePath, entry.devicePathLength);
}
