// The nine entry points of the system's USB library, with their documented
// signatures, served by simulated devices. The product binds them at run time
// from the system directory exactly as it binds the real library.
#include <windows.h>

#include "cross_process.h"
#include "simwinusb_state.h"

namespace {

// The system's records, laid out as its functions take them.
struct PipeInformation {
    // This record keeps the default alignment, unlike the packed one below: the type takes offsets
    // 0 to 3, the id sits at 4, the packet size at 6 after one padding byte and the interval at 8,
    // which makes 12 bytes.
    int PipeType;
    UCHAR PipeId;
    USHORT MaximumPacketSize;
    UCHAR Interval;
};
#pragma pack(push, 1)
// The fields lie in the order of the eight setup bytes, low byte first in each 16-bit field, and
// the log prints them raw: RequestType 0x21, Request 0x09, Value 0x0200 starts its hex with
// 21090002.
struct SetupPacket {
    UCHAR RequestType;
    UCHAR Request;
    USHORT Value;
    USHORT Index;
    USHORT Length;
};
#pragma pack(pop)
// LogControl reads exactly 8 bytes from the address of this record, so another size would log the
// wrong bytes.
static_assert(sizeof(SetupPacket) == 8, "a setup packet is 8 bytes");

// The returned pointer owns nothing. It stays usable because the entry behind the interface handle
// shares ownership of the device, so it must not be kept past WinUsb_Free.
sim::SimDevice* Sim(const std::shared_ptr<simwinusb::Device>& device) { return device ? device->sim.get() : nullptr; }

}  // namespace

extern "C" {

BOOL WINAPI WinUsb_Initialize(HANDLE DeviceHandle, PVOID* InterfaceHandle)
{
    if (InterfaceHandle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *InterfaceHandle = nullptr;
    if (DeviceHandle == nullptr || DeviceHandle == INVALID_HANDLE_VALUE) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // The handle is a file in the prefix; its name says which device it is.
    std::shared_ptr<simwinusb::Device> device = simwinusb::DeviceOfFile(DeviceHandle);
    // The handle may be perfectly valid and still belong to no plugged device, hence an error
    // other than the one for a bad handle.
    if (!device) {
        SetLastError(ERROR_INVALID_FUNCTION);
        return FALSE;
    }
    os::UsbHandle file = 0;
    // The host's CreateFileW only reached a file or a pipe; the simulated device learns of the
    // open here, so its absence or denial is reported by this call.
    switch (device->sim->OpenFile(&file)) {
    case OpenResult::Ok: break;
    case OpenResult::NotPresent: SetLastError(ERROR_DEVICE_NOT_CONNECTED); return FALSE;
    case OpenResult::AccessDenied: SetLastError(ERROR_ACCESS_DENIED); return FALSE;
    default: SetLastError(ERROR_GEN_FAILURE); return FALSE;
    }
    os::UsbHandle iface = 0;
    // A failure here must undo OpenFile, or the device would go on counting as open. The caller
    // later receives the address of our own Interface entry, not this number.
    if (!device->sim->Initialize(&iface)) {
        device->sim->CloseFile();
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *InterfaceHandle = simwinusb::AddInterface(device);
    simwinusb::LogEvent("open");
    return TRUE;
}

BOOL WINAPI WinUsb_Free(PVOID InterfaceHandle)
{
    std::shared_ptr<simwinusb::Device> device = simwinusb::DeviceOfInterface(InterfaceHandle);
    // The local shared_ptr keeps the device alive once its entry is deleted, which matters after a
    // Reset has dropped the other owner. If two threads free the same handle, RemoveInterface
    // succeeds for one and the other gets the error.
    if (!device || !simwinusb::RemoveInterface(InterfaceHandle)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Transfers still in progress end as cancelled.
    device->sim->Free();
    device->sim->CloseFile();
    // Cancelled transfers reach their OVERLAPPEDs before this call returns, rather than at the
    // completion thread's next pass.
    simwinusb::DeliverEnded();
    simwinusb::LogEvent("free");
    return TRUE;
}

BOOL WINAPI WinUsb_GetDescriptor(PVOID InterfaceHandle, UCHAR DescriptorType, UCHAR Index, USHORT LanguageID,
                                 PUCHAR Buffer, ULONG BufferLength, PULONG LengthTransferred)
{
    (void)Index;
    (void)LanguageID;
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    uint32_t n = 0;
    // The count goes through a local, so the caller's length is written only on success.
    if (Buffer == nullptr || LengthTransferred == nullptr ||
        !sim->GetDescriptor(DescriptorType, Buffer, BufferLength, &n)) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    *LengthTransferred = n;
    return TRUE;
}

BOOL WINAPI WinUsb_QueryPipe(PVOID InterfaceHandle, UCHAR AlternateInterfaceNumber, UCHAR PipeIndex,
                             PipeInformation* Information)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    os::UsbPipeInfo info{};
    // An index past the last pipe ends in this error, which lets a caller list the pipes by
    // counting up until the call fails.
    if (Information == nullptr || !sim->QueryPipe(AlternateInterfaceNumber, PipeIndex, &info)) {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return FALSE;
    }
    Information->PipeType = info.type;
    Information->PipeId = info.id;
    Information->MaximumPacketSize = static_cast<USHORT>(sim::kPacketSize);
    Information->Interval = 1;
    return TRUE;
}

BOOL WINAPI WinUsb_SetPipePolicy(PVOID InterfaceHandle, UCHAR PipeID, ULONG PolicyType, ULONG ValueLength, PVOID Value)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (Value == nullptr || ValueLength == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the pipe and the policy type reach the device; the value is checked for presence but
    // not read.
    if (!sim->SetPipePolicy(PipeID, PolicyType)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL WINAPI WinUsb_ReadPipe(PVOID InterfaceHandle, UCHAR PipeID, PUCHAR Buffer, ULONG BufferLength,
                            PULONG LengthTransferred, LPOVERLAPPED Overlapped)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return simwinusb::StartTransfer(*sim, sim::Kind::Read, PipeID, nullptr, Buffer, BufferLength, LengthTransferred,
                                    Overlapped);
}

BOOL WINAPI WinUsb_WritePipe(PVOID InterfaceHandle, UCHAR PipeID, PUCHAR Buffer, ULONG BufferLength,
                             PULONG LengthTransferred, LPOVERLAPPED Overlapped)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // Logged before the start, so a refused write leaves a line too. Bytes 01 ff to pipe 0x02 give
    // "out 02 01ff" after the time.
    simwinusb::LogWrite(PipeID, Buffer, BufferLength);
    return simwinusb::StartTransfer(*sim, sim::Kind::Write, PipeID, nullptr, Buffer, BufferLength, LengthTransferred,
                                    Overlapped);
}

BOOL WINAPI WinUsb_ControlTransfer(PVOID InterfaceHandle, SetupPacket Setup, PUCHAR Buffer, ULONG BufferLength,
                                   PULONG LengthTransferred, LPOVERLAPPED Overlapped)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    os::UsbSetup setup;
    setup.requestType = Setup.RequestType;
    setup.request = Setup.Request;
    setup.value = Setup.Value;
    setup.index = Setup.Index;
    setup.length = Setup.Length;
    // The direction bit decides what is logged: with RequestType 0x21 the buffer follows the setup
    // bytes, with 0xA1 (bit 7 set) it is left out, as it holds no host data yet.
    simwinusb::LogControl(reinterpret_cast<const UCHAR*>(&Setup), Buffer, BufferLength);
    return simwinusb::StartTransfer(*sim, sim::Kind::Control, 0, &setup, Buffer, BufferLength, LengthTransferred,
                                    Overlapped);
}

BOOL WINAPI WinUsb_AbortPipe(PVOID InterfaceHandle, UCHAR PipeID)
{
    sim::SimDevice* sim = Sim(simwinusb::DeviceOfInterface(InterfaceHandle));
    if (sim == nullptr) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    const bool ok = sim->AbortPipe(PipeID);
    // Delivered whether or not the abort succeeded, and before SetLastError, so that nothing
    // called in between can replace the error code.
    simwinusb::DeliverEnded();
    if (!ok) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

}  // extern "C"
