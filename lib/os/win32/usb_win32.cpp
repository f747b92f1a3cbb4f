// USB access on Windows: winusb.dll, loaded at run time from the system
// directory only and never linked, so that the library loads and drives its
// other interfaces where the USB library is missing.
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "os/os_backend.h"

namespace os {

namespace {

// Ov() places the system's record inside UsbOverlapped::system, so a larger OVERLAPPED would let
// the system write over whatever follows those bytes.
static_assert(sizeof(OVERLAPPED) <= sizeof(UsbOverlapped::system), "overlapped record too small");
static_assert(sizeof(HANDLE) <= sizeof(UsbHandle), "handles are stored in 8-byte values");

// Handles go through uintptr_t, so a 32-bit build narrows the stored 8-byte value explicitly and
// widens it back without sign extension.
HANDLE H(uint64_t h) { return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(h)); }
uint64_t U(HANDLE h) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)); }
OVERLAPPED* Ov(UsbOverlapped* ov) { return reinterpret_cast<OVERLAPPED*>(ov->system); }

// The system's records, with the layout its functions expect.
struct PipeInformation {
    // Natural padding matters here, so this record stays outside the packed section: pipeId lies
    // at offset 4, maximumPacketSize at 6 and interval at 8, 12 bytes in all.
    int pipeType;
    UCHAR pipeId;
    USHORT maximumPacketSize;
    UCHAR interval;
};
#pragma pack(push, 1)
struct SetupPacket {
    UCHAR requestType;
    UCHAR request;
    USHORT value;
    USHORT index;
    USHORT length;
};
#pragma pack(pop)
static_assert(sizeof(SetupPacket) == 8, "setup packet layout");

using InitializeFn = BOOL(WINAPI*)(HANDLE, PVOID*);
using FreeFn = BOOL(WINAPI*)(PVOID);
using GetDescriptorFn = BOOL(WINAPI*)(PVOID, UCHAR, UCHAR, USHORT, PUCHAR, ULONG, PULONG);
using QueryPipeFn = BOOL(WINAPI*)(PVOID, UCHAR, UCHAR, PipeInformation*);
using SetPipePolicyFn = BOOL(WINAPI*)(PVOID, UCHAR, ULONG, ULONG, PVOID);
using PipeTransferFn = BOOL(WINAPI*)(PVOID, UCHAR, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
using ControlTransferFn = BOOL(WINAPI*)(PVOID, SetupPacket, PUCHAR, ULONG, PULONG, LPOVERLAPPED);
using AbortPipeFn = BOOL(WINAPI*)(PVOID, UCHAR);

// Process-wide entry points, in binding order. Every load of the same
// library stores the same addresses, so a reader never sees a wrong one.
std::atomic<void*> entry[kUsbEntryPointCount];
// These values index entry, so their order has to match the order in which BindUsbEntryPoints
// fills its array.
enum { kInitialize, kFree, kGetDescriptor, kQueryPipe, kSetPipePolicy, kReadPipe, kWritePipe, kControl, kAbort };

// Nothing checks Fn against the index: a mismatched pair would call the function with the wrong
// signature. The slot must have been filled by LoadSystemUsb first.
template <typename Fn>
Fn Entry(int index)
{
    return reinterpret_cast<Fn>(entry[index].load(std::memory_order_relaxed));
}


// Must directly follow the system call, because any other call in between could replace the
// thread's last error. A started overlapped transfer reports FALSE with ERROR_IO_PENDING, which is
// not a failure.
UsbResult TransferResult(BOOL ok)
{
    if (ok) return UsbResult::Success;
    const DWORD error = GetLastError();
    if (error == ERROR_IO_PENDING) return UsbResult::Pending;
    return error == ERROR_GEN_FAILURE ? UsbResult::GeneralFailure : UsbResult::Failure;
}

OpenResult OpenDeviceFile(const char* path, UsbHandle* file)
{
    *file = 0;
    // The length -1 makes the count include the terminator: "abc" gives 4 units, and an empty path
    // still gives 1. Zero therefore means the conversion failed.
    const int units = MultiByteToWideChar(CP_UTF8, 0, path, -1, nullptr, 0);
    if (units <= 0) return OpenResult::NotPresent;
    auto* wide = static_cast<wchar_t*>(std::malloc(sizeof(wchar_t) * static_cast<size_t>(units)));
    if (wide == nullptr) return OpenResult::Failed;
    MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, units);
    // Share mode 0 makes the open exclusive, so it fails while another handle to the device is
    // open. FILE_FLAG_OVERLAPPED is required by WinUSB and lets transfers return before they end.
    HANDLE h =
        CreateFileW(wide, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_FLAG_OVERLAPPED, nullptr);
    // Read before free, which may overwrite the last error.
    const DWORD error = GetLastError();
    std::free(wide);
    if (h == INVALID_HANDLE_VALUE) {
        switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_NOT_FOUND: return OpenResult::NotPresent;
        case ERROR_ACCESS_DENIED: return OpenResult::AccessDenied;
        default: return OpenResult::Failed;
        }
    }
    *file = U(h);
    return OpenResult::Ok;
}

void CloseDeviceFile(UsbHandle file)
{
    if (file != 0) CloseHandle(H(file));
}

bool Initialize(UsbHandle file, UsbHandle* iface)
{
    PVOID handle = nullptr;
    const BOOL ok = Entry<InitializeFn>(kInitialize)(H(file), &handle);
    *iface = ok ? U(handle) : 0;
    return ok != FALSE;
}

void Free(UsbHandle iface) { Entry<FreeFn>(kFree)(H(iface)); }

bool GetDescriptor(UsbHandle iface, uint8_t type, uint8_t index, uint16_t language, uint8_t* buffer, uint32_t length,
                   uint32_t* transferred)
{
    ULONG n = 0;
    const BOOL ok = Entry<GetDescriptorFn>(kGetDescriptor)(H(iface), type, index, language, buffer, length, &n);
    *transferred = n;
    return ok != FALSE;
}

bool QueryPipe(UsbHandle iface, uint8_t altSetting, uint8_t pipeIndex, UsbPipeInfo* info)
{
    PipeInformation pipe{};
    // On failure info keeps its former contents.
    if (!Entry<QueryPipeFn>(kQueryPipe)(H(iface), altSetting, pipeIndex, &pipe)) return false;
    info->type = static_cast<uint8_t>(pipe.pipeType);
    info->id = pipe.pipeId;
    return true;
}

bool SetPipePolicy(UsbHandle iface, uint8_t pipeId, uint32_t policy, uint32_t valueLength, void* value)
{
    return Entry<SetPipePolicyFn>(kSetPipePolicy)(H(iface), pipeId, policy, valueLength, value) != FALSE;
}

UsbResult ReadPipe(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                   UsbOverlapped* ov)
{
    ULONG n = 0;
    // While the result is Pending the count is not final; Collect delivers it later. The buffer
    // and the record must stay in place until the transfer has ended, as the system still writes
    // to both.
    const UsbResult r = TransferResult(Entry<PipeTransferFn>(kReadPipe)(H(iface), pipeId, buffer, length, &n, Ov(ov)));
    *transferred = n;
    return r;
}

UsbResult WritePipe(UsbHandle iface, uint8_t pipeId, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                    UsbOverlapped* ov)
{
    ULONG n = 0;
    const UsbResult r = TransferResult(Entry<PipeTransferFn>(kWritePipe)(H(iface), pipeId, buffer, length, &n, Ov(ov)));
    *transferred = n;
    return r;
}

UsbResult ControlTransfer(UsbHandle iface, UsbSetup setup, uint8_t* buffer, uint32_t length, uint32_t* transferred,
                          UsbOverlapped* ov)
{
    // Copied field by field, since the system takes its own packed 8-byte layout by value. Being a
    // copy, the packet may go out of scope while the transfer is still running.
    SetupPacket packet;
    packet.requestType = setup.requestType;
    packet.request = setup.request;
    packet.value = setup.value;
    packet.index = setup.index;
    packet.length = setup.length;
    ULONG n = 0;
    const UsbResult r =
        TransferResult(Entry<ControlTransferFn>(kControl)(H(iface), packet, buffer, length, &n, Ov(ov)));
    *transferred = n;
    return r;
}

bool AbortPipe(UsbHandle iface, uint8_t pipeId) { return Entry<AbortPipeFn>(kAbort)(H(iface), pipeId) != FALSE; }

// Never blocks, so it can be called repeatedly until the result is no longer Pending. The count is
// written only on Success; otherwise the caller's value stays.
UsbResult Collect(UsbHandle file, UsbOverlapped* ov, uint32_t* transferred)
{
    OVERLAPPED* o = Ov(ov);
    // STATUS_PENDING: the system has not ended the transfer yet.
    if (o->Internal == 0x103) return UsbResult::Pending;
    DWORD n = 0;
    if (GetOverlappedResult(H(file), o, &n, FALSE)) {
        *transferred = n;
        return UsbResult::Success;
    }
    const DWORD error = GetLastError();
    if (error == ERROR_IO_INCOMPLETE) return UsbResult::Pending;
    return error == ERROR_GEN_FAILURE ? UsbResult::GeneralFailure : UsbResult::Failure;
}

// The initializers are positional and must follow the field order of UsbOps.
const UsbOps systemOps = {
    OpenDeviceFile, CloseDeviceFile, Initialize,      Free,      GetDescriptor, QueryPipe, SetPipePolicy,
    ReadPipe,       WritePipe,       ControlTransfer, AbortPipe, Collect,
};

void* Lookup(void* module, const char* name)
{
    return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(module), name));
}

}  // namespace

// Run before each transfer that reuses the record: it wipes the previous transfer's status and
// offsets, then names the event the system sets at the end.
void UsbOverlappedPrepare(UsbOverlapped* ov, WaitHandle event)
{
    std::memset(ov->system, 0, sizeof ov->system);
    Ov(ov)->hEvent = H(event);
    ov->event = event;
    ov->queue = nullptr;
    ov->result = UsbResult::Pending;
    ov->count = 0;
    ov->finished.store(0, std::memory_order_relaxed);
}

// Returns the event the caller must still signal, or 0 when the end was queued and nothing is left
// to signal.
WaitHandle UsbOverlappedPublish(UsbOverlapped* ov, UsbResult result, uint32_t count)
{
    if (UsbOverlappedQueueEnd(ov, result, count)) return 0;
    // Taken before finished is stored: from that store on, the owner may reuse the record, so it
    // is not touched again.
    const WaitHandle event = ov->event;
    ov->result = result;
    ov->count = count;
    // Release order makes result and count visible to a reader that sees finished set through an
    // acquire load.
    ov->finished.store(1, std::memory_order_release);
    return event;
}

// The system sets each record's event itself: an end queue would never hear
// of those ends.
bool UsbEndsQueued() { return false; }

// Accepts the 0 that UsbOverlappedPublish returns for a queued end.
void UsbOverlappedSignal(WaitHandle event)
{
    if (event != 0) SetEvent(H(event));
}

UsbBinding LoadSystemUsb()
{
    // Only the system directory is searched: a winusb.dll planted beside the
    // application or in the current directory is never loaded.
    HMODULE module = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (module == nullptr) return {nullptr, nullptr};
    // Collected locally first, so a library that fails to bind leaves the shared table unchanged.
    void* found[kUsbEntryPointCount];
    // The transport relies on every entry point once the library is loaded:
    // a library lacking one counts as not loaded.
    if (!BindUsbEntryPoints(Lookup, module, found)) {
        FreeLibrary(module);
        return {nullptr, nullptr};
    }
    for (uint32_t i = 0; i < kUsbEntryPointCount; ++i) entry[i].store(found[i], std::memory_order_relaxed);
    return {&systemOps, module};
}

// Drops one reference to the library. The shared table keeps its addresses, as another binding may
// still use them, so operations must not be called once the last binding is released. A second
// call does nothing.
void ReleaseUsb(UsbBinding* binding)
{
    if (binding->module != nullptr) FreeLibrary(static_cast<HMODULE>(binding->module));
    binding->ops = nullptr;
    binding->module = nullptr;
}

// False covers a missing event, a time-out and a failed wait alike.
bool WaitForUsbEvent(WaitHandle event, uint32_t timeoutMs)
{
    return event != 0 && WaitForSingleObject(H(event), timeoutMs) == WAIT_OBJECT_0;
}

}  // namespace os
