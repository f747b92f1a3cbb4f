// The exports: thin C entry points over the enumerator, the opener and the
// device handle. Nothing here may throw across the C boundary; everything
// called reports failure by its result.
#define VEXA_BUILD_DLL
#include "vexa.h"

#include <cstddef>
#include <cstring>

#include "api/device_handle.h"
#include "api/device_open.h"
#include "discovery/device_enum.h"
#include "discovery/identifier.h"
#include "discovery/interface_info.h"
#include "util/lstring.h"
#include "util/textconv.h"

static_assert(sizeof(VexaChar16) == sizeof(char16_t), "UTF-16 code units are 16 bits on every system");
static_assert(VEXA_ID_MAX_UNITS == kIdentifierMaxUnits, "public and internal identifier bounds agree");
static_assert(VEXA_ID_MAX_BYTES == kIdentifierMaxUtf8Bytes, "public and internal identifier bounds agree");
static_assert(VEXA_SERIAL_MAX_BYTES == kSerialMaxUtf8Bytes, "public and internal serial bounds agree");
static_assert(VEXA_PATH_MAX_BYTES == kDevicePathMaxUtf8Bytes, "public and internal path bounds agree");
static_assert(sizeof(VexaInterfaceInfo) == VEXA_INTERFACE_INFO_SIZE_V1, "the record is its first version");
static_assert(VEXA_CLASS_USB == static_cast<uint32_t>(InterfaceClass::Usb) &&
                  VEXA_CLASS_FILE == static_cast<uint32_t>(InterfaceClass::File),
              "public and internal class values agree");

// The build passes the project's version (CMakeLists.txt, project()); vexa.h
// states it for the programs built against it. They must be the same, and
// each part must fit the 8 bits the packed form gives it.
constexpr uint32_t kProjectVersion =
    VEXA_MAKE_VERSION(VEXA_PROJECT_VERSION_MAJOR, VEXA_PROJECT_VERSION_MINOR, VEXA_PROJECT_VERSION_PATCH);
constexpr uint32_t kHeaderVersion = VEXA_VERSION;
static_assert(kHeaderVersion == kProjectVersion, "vexa.h states the project's version");
static_assert(VEXA_PROJECT_VERSION_MAJOR <= 255, "the major version fits its 8 bits");
static_assert(VEXA_PROJECT_VERSION_MINOR <= 255, "the minor version fits its 8 bits");
static_assert(VEXA_PROJECT_VERSION_PATCH <= 255, "the patch version fits its 8 bits");

namespace {

CDeviceEnum* AsEnum(VexaEnum* enumerator) { return reinterpret_cast<CDeviceEnum*>(enumerator); }
CDeviceHandle* AsHandle(VexaHandle handle) { return reinterpret_cast<CDeviceHandle*>(handle); }
VexaHandle AsExport(CDeviceHandle* handle) { return reinterpret_cast<VexaHandle>(handle); }

const char16_t* AsUtf16(const VexaChar16* text) { return reinterpret_cast<const char16_t*>(text); }

// Opens the first interface, in the enumerator's order, whose identifier is
// byte for byte the UTF-8 text wanted; a null wanted matches the first
// interface. Only the first match is tried: a later interface with the same
// identifier is never opened instead of one that failed. The enumerator lives
// for this call alone, and the context is acquired only once a match is
// found, so an open that finds nothing starts no worker.
VexaHandle OpenMatching(const LStringRef* wanted)
{
    CDeviceEnum enumerator;
    while (enumerator.Next()) {
        if (wanted != nullptr) {
            const LStringRef identifier = enumerator.GetIdentifier();
            if (std::strcmp(identifier.Data(), wanted->Data()) != 0) continue;
        }
        CDmxIoOpenArgs args;
        args.kind = enumerator.CurrentClass() == InterfaceClass::Usb ? kDmxIoKindUsb : kDmxIoKindFile;
        args.path = enumerator.DevicePath();
        const LStringRef identifier = enumerator.GetIdentifier();
        return AsExport(DeviceOpen(args, identifier.Data()));
    }
    return nullptr;
}

constexpr bool SameText(const char* a, const char* b) { return *a == *b && (*a == 0 || SameText(a + 1, b + 1)); }
static_assert(SameText(VEXA_VERSION_STRING, VEXA_PROJECT_VERSION), "vexa.h states the project's version");

// Copies the fields of details that lie within size bytes of the record.
void FillInterfaceInfo(const InterfaceDetails& details, VexaInterfaceInfo* info, uint32_t size)
{
    VexaInterfaceInfo out{};
    out.size = info->size;
    out.interface_class = static_cast<uint32_t>(details.driven);
    out.flags = (details.hasUsbIds ? VEXA_INFO_USB_IDS : 0u) | (details.serialCut ? VEXA_INFO_SERIAL_CUT : 0u) |
                (details.devicePathTooLong ? VEXA_INFO_PATH_TOO_LONG : 0u);
    out.vendor_id = details.vendorId;
    out.product_id = details.productId;
    std::memcpy(out.identifier, details.identifier, sizeof out.identifier);
    std::memcpy(out.serial, details.serial, sizeof out.serial);
    std::memcpy(out.device_path, details.devicePath, sizeof out.device_path);
    // The caller's size field is left as it was; the rest is written up to
    // the end of what this library knows of the record.
    const uint32_t known = size < sizeof(VexaInterfaceInfo) ? size : static_cast<uint32_t>(sizeof(VexaInterfaceInfo));
    constexpr size_t skip = offsetof(VexaInterfaceInfo, interface_class);
    std::memcpy(reinterpret_cast<unsigned char*>(info) + skip, reinterpret_cast<const unsigned char*>(&out) + skip,
                known - skip);
}

// The status of a live handle, read without a lock (see VexaStatus).
void FillStatus(const CDeviceHandle& handle, VexaStatus* status)
{
    const CDmxIoCounters& c = handle.holder.counters;
    status->state = handle.holder.LinkState() == CDmxIoH::kRunning ? VEXA_STATE_RUNNING : VEXA_STATE_DISCONNECTED;
    std::memcpy(status->identifier, handle.identifier, sizeof status->identifier);
    status->reserved[0] = 0;
    status->reserved[1] = 0;
    status->frames_written = CDmxIoCounters::Get(c.framesWritten);
    status->frames_sent = CDmxIoCounters::Get(c.framesSent);
    status->frames_replaced = CDmxIoCounters::Get(c.framesReplaced);
    status->frames_received = CDmxIoCounters::Get(c.framesReceived);
    status->frames_overwritten = CDmxIoCounters::Get(c.framesOverwritten);
    status->writes_failed = CDmxIoCounters::Get(c.writesFailed);
    status->reads_failed = CDmxIoCounters::Get(c.readsFailed);
    status->reconnections = CDmxIoCounters::Get(c.reconnections);
    status->last_sent_ms = CDmxIoCounters::Get(c.lastSentMs);
    status->last_received_ms = CDmxIoCounters::Get(c.lastReceivedMs);
}

}  // namespace

static_assert(sizeof(VexaStatus) == VEXA_STATUS_SIZE_V1, "the first VexaStatus is 128 bytes");
static_assert(sizeof(VexaStatus::identifier) == kIdentifierMaxUtf8Bytes, "identifiers fit the status");

extern "C" {

VexaEnum* VexaEnum_New(void) noexcept { return reinterpret_cast<VexaEnum*>(DeviceEnumNew()); }

int VexaEnum_NextW(VexaEnum* enumerator, VexaChar16* buffer) noexcept
{
    return DeviceEnumNextW(AsEnum(enumerator), reinterpret_cast<char16_t*>(buffer));
}

int VexaEnum_NextA(VexaEnum* enumerator, char* buffer) noexcept { return DeviceEnumNextA(AsEnum(enumerator), buffer); }

void VexaEnum_Delete(VexaEnum* enumerator) noexcept { DeviceEnumDelete(AsEnum(enumerator)); }

uint32_t Vexa_GetVersion(void) noexcept { return kProjectVersion; }

int VexaEnum_NextInfo(VexaEnum* enumerator, VexaInterfaceInfo* info) noexcept
{
    // A record too small for its first version is refused before the walk
    // moves on, so the caller can retry the same interface.
    if (enumerator == nullptr || info == nullptr || info->size < VEXA_INTERFACE_INFO_SIZE_V1) return 0;
    const uint32_t size = info->size;
    InterfaceDetails details;
    if (DeviceEnumNextInfo(AsEnum(enumerator), &details) == 0) return 0;
    FillInterfaceInfo(details, info, size);
    return 1;
}

VexaHandle Vexa_Open(void) noexcept { return Vexa_OpenIDW(nullptr); }

VexaHandle Vexa_OpenIDW(const VexaChar16* id) noexcept
{
    if (id == nullptr) return OpenMatching(nullptr);
    const LStringRef wanted = LStringFromUtf16(AsUtf16(id));
    return OpenMatching(&wanted);
}

// The identifiers are compared as UTF-8, the form both open calls convert
// their argument into. A null text opens the first interface, as the UTF-16
// call does, rather than matching nothing.
VexaHandle Vexa_OpenIDA(const char* id) noexcept
{
    if (id == nullptr) return OpenMatching(nullptr);
    const LStringRef wanted = LStringFromAnsi(id);
    return OpenMatching(&wanted);
}

void Vexa_Close(VexaHandle handle) noexcept { DeviceClose(AsHandle(handle)); }

int Vexa_Write(VexaHandle handle, const uint8_t* data, uint32_t length, uint32_t timeout_ms) noexcept
{
    return DeviceWrite(AsHandle(handle), data, length, timeout_ms);
}

int Vexa_Read(VexaHandle handle, uint8_t* buffer, uint32_t length, uint32_t timeout_ms) noexcept
{
    return DeviceRead(AsHandle(handle), buffer, length, timeout_ms);
}

int Vexa_SetTiming(VexaHandle handle, int32_t value1, int32_t value2, int32_t value3) noexcept
{
    return DeviceSetTiming(AsHandle(handle), value1, value2, value3);
}

int Vexa_GetStatus(VexaHandle handle, VexaStatus* status) noexcept
{
    if (status == nullptr || status->size < VEXA_STATUS_SIZE_V1) return 0;
    const CHandleCall call(AsHandle(handle));
    if (call.Handle() == nullptr) return 0;
    // Filled in a copy and handed over as far as the caller's size reaches;
    // its size field stays the caller's.
    VexaStatus filled;
    FillStatus(*call.Handle(), &filled);
    const uint32_t size = status->size < sizeof filled ? status->size : static_cast<uint32_t>(sizeof filled);
    std::memcpy(reinterpret_cast<uint8_t*>(status) + sizeof filled.size,
                reinterpret_cast<const uint8_t*>(&filled) + sizeof filled.size, size - sizeof filled.size);
    return 1;
}

int Vexa_WaitWritable(VexaHandle handle, uint32_t timeout_ms) noexcept
{
    return DeviceWaitWritable(AsHandle(handle), timeout_ms);
}

}  // extern "C"
