#include "simwinusb_state.h"

#include "cross_process.h"

#include <list>
#include <map>
#include <mutex>
#include <vector>

namespace simwinusb {

namespace {

// How the system records the end of an overlapped transfer in Internal.
constexpr ULONG_PTR kStatusPending = 0x103;
constexpr ULONG_PTR kStatusSuccess = 0;
constexpr ULONG_PTR kStatusUnsuccessful = 0xC0000001;  // read back as ERROR_GEN_FAILURE
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;     // read back as ERROR_OPERATION_ABORTED

// The simulated device finishes its own record of a transfer; the record
// lives here until that end has been passed on to the caller's OVERLAPPED.
struct Transfer {
    os::UsbOverlapped ended;
    OVERLAPPED* caller;
};

// Never destroyed: the completion thread may still run while the process
// unloads the library, and the devices' threads must not be joined then.
struct State {
    std::mutex mutex;  // devices, interfaces, removals
    std::map<int, std::shared_ptr<Device>> devices;
    int lastNumber = 0;
    std::map<void*, Interface*> interfaces;
    std::vector<std::wstring> removals;  // files of unplugged devices still open

    std::mutex transfersMutex;
    std::list<Transfer*> transfers;  // in the order they started
    HANDLE endedEvent = CreateEventW(nullptr, FALSE, FALSE, nullptr);

    std::once_flag threadStarted;
};

State& S()
{
    static State* state = new State();
    return *state;
}

std::wstring FinalPathOf(HANDLE file)
{
    wchar_t buffer[1024];
    const DWORD n = GetFinalPathNameByHandleW(file, buffer, 1024, FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
    // A linked device's handle is a pipe, which has a name but no path.
    if (n == 0 || n >= 1024) return ObjectNameOf(file);
    return std::wstring(buffer, n);
}

std::string Utf8(const wchar_t* text)
{
    const int n = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, -1, &out[0], n, nullptr, nullptr);
    return out;
}

// True once the path no longer names a file.
bool DeleteNow(const std::wstring& path)
{
    if (DeleteFileW(path.c_str())) return true;
    const DWORD error = GetLastError();
    return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
}

void RetryRemovals()
{
    std::lock_guard<std::mutex> guard(S().mutex);
    auto& removals = S().removals;
    for (auto it = removals.begin(); it != removals.end();) {
        it = DeleteNow(*it) ? removals.erase(it) : it + 1;
    }
}

DWORD WINAPI RunCompletions(void*)
{
    // Completions the tests do not cause themselves (the simulation's own
    // thread, transfers ended by WinUsb_Free) reach their callers from here;
    // the short timeout also retries the removal of unplugged devices' files.
    for (;;) {
        WaitForSingleObject(S().endedEvent, 20);
        DeliverEnded();
        RetryRemovals();
    }
}

void StartCompletionThread()
{
    std::call_once(S().threadStarted, [] {
        // The thread runs in this module until the process ends, so the module
        // stays loaded even after every LoadLibrary has been matched by a FreeLibrary.
        HMODULE self = nullptr;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(&RunCompletions), &self);
        HANDLE thread = CreateThread(nullptr, 0, RunCompletions, nullptr, 0, nullptr);
        if (thread != nullptr) CloseHandle(thread);
    });
}

HANDLE EventOf(const OVERLAPPED* overlapped)
{
    // Bit 0 set only keeps the end from a completion port; the event is the rest.
    return reinterpret_cast<HANDLE>(reinterpret_cast<ULONG_PTR>(overlapped->hEvent) & ~ULONG_PTR{1});
}

ULONG_PTR StatusOf(os::UsbResult result)
{
    switch (result) {
    case os::UsbResult::Success: return kStatusSuccess;
    case os::UsbResult::GeneralFailure: return kStatusUnsuccessful;
    default: return kStatusCancelled;
    }
}

DWORD ErrorOf(ULONG_PTR status) { return status == kStatusUnsuccessful ? ERROR_GEN_FAILURE : ERROR_OPERATION_ABORTED; }

// Internal and InternalHigh are pointer-sized and adjacent: on x86 each is 4
// bytes, so a wider store to Internal would overwrite the byte count.
static_assert(sizeof(OVERLAPPED::Internal) == sizeof(PVOID), "the status is pointer-sized");

// Stores the outcome the way the system does: the byte count first, then the
// status that makes the OVERLAPPED read as ended (one pointer-sized exchange,
// which also orders the count before it), then the event.
void EndInCaller(OVERLAPPED* overlapped, ULONG_PTR status, uint32_t count)
{
    overlapped->InternalHigh = count;
    InterlockedExchangePointer(reinterpret_cast<PVOID volatile*>(&overlapped->Internal),
                               reinterpret_cast<PVOID>(status));
    if (HANDLE event = EventOf(overlapped)) SetEvent(event);
}

}  // namespace

int Plug(const wchar_t* path)
{
    if (path == nullptr) return 0;
    {
        // A device plugged in again where one was unplugged takes the path
        // over: the old file is no longer waiting to be deleted (the new one
        // would go instead).
        std::lock_guard<std::mutex> guard(S().mutex);
        auto& removals = S().removals;
        for (auto it = removals.begin(); it != removals.end();) {
            it = _wcsicmp(it->c_str(), path) == 0 ? removals.erase(it) : it + 1;
        }
    }
    HANDLE file =
        CreateFileW(path, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                    CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 0;
    const std::wstring finalPath = FinalPathOf(file);
    CloseHandle(file);
    if (finalPath.empty()) {
        DeleteFileW(path);
        return 0;
    }
    return AddDevice(path, finalPath);
}

int AddDevice(const wchar_t* path, std::wstring finalPath)
{
    auto device = std::make_shared<Device>();
    device->path = path;
    device->finalPath = std::move(finalPath);
    device->sim = std::make_unique<sim::SimDevice>(Utf8(path));
    StartCompletionThread();
    std::lock_guard<std::mutex> guard(S().mutex);
    const int number = ++S().lastNumber;
    S().devices[number] = std::move(device);
    return number;
}

void Reset()
{
    std::map<int, std::shared_ptr<Device>> devices;
    {
        std::lock_guard<std::mutex> guard(S().mutex);
        devices.swap(S().devices);
    }
    // An interface handle still in use keeps its device; unplugged, it ends
    // whatever is in progress and refuses the rest.
    for (auto& entry : devices) {
        entry.second->sim->Unplug();
        RemoveFile(entry.second);
    }
    DeliverEnded();
}

std::shared_ptr<Device> FindDevice(int number)
{
    std::lock_guard<std::mutex> guard(S().mutex);
    auto it = S().devices.find(number);
    return it == S().devices.end() ? nullptr : it->second;
}

std::shared_ptr<Device> DeviceOfFile(HANDLE file)
{
    const std::wstring name = FinalPathOf(file);
    if (name.empty()) return nullptr;
    std::lock_guard<std::mutex> guard(S().mutex);
    // Newest first: a device plugged in again at the path of an unplugged
    // one is the one its opens reach.
    for (auto it = S().devices.rbegin(); it != S().devices.rend(); ++it) {
        if (_wcsicmp(it->second->finalPath.c_str(), name.c_str()) == 0) return it->second;
    }
    return nullptr;
}

void RemoveFile(const std::shared_ptr<Device>& device)
{
    if (Unlink(*device)) return;
    // The host opened the file without sharing, so it can be deleted only
    // once the host has closed it; until then the completion thread retries.
    if (DeleteNow(device->path)) return;
    std::lock_guard<std::mutex> guard(S().mutex);
    S().removals.push_back(device->path);
}

void* AddInterface(std::shared_ptr<Device> device)
{
    auto* handle = new Interface{std::move(device)};
    std::lock_guard<std::mutex> guard(S().mutex);
    S().interfaces[handle] = handle;
    return handle;
}

std::shared_ptr<Device> DeviceOfInterface(void* handle)
{
    std::lock_guard<std::mutex> guard(S().mutex);
    auto it = S().interfaces.find(handle);
    return it == S().interfaces.end() ? nullptr : it->second->device;
}

bool RemoveInterface(void* handle)
{
    Interface* removed = nullptr;
    {
        std::lock_guard<std::mutex> guard(S().mutex);
        auto it = S().interfaces.find(handle);
        if (it == S().interfaces.end()) return false;
        removed = it->second;
        S().interfaces.erase(it);
    }
    delete removed;
    return true;
}

BOOL StartTransfer(sim::SimDevice& device, sim::Kind kind, UCHAR pipe, const os::UsbSetup* setup, PUCHAR buffer,
                   ULONG length, PULONG transferred, LPOVERLAPPED overlapped)
{
    if (transferred != nullptr) *transferred = 0;
    OVERLAPPED own{};
    if (overlapped == nullptr) {
        own.hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        if (own.hEvent == nullptr) {
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return FALSE;
        }
    }
    OVERLAPPED* target = overlapped != nullptr ? overlapped : &own;
    // As for any overlapped call: the record reads as pending and its event
    // as not signalled from the start.
    target->Internal = kStatusPending;
    target->InternalHigh = 0;
    if (HANDLE event = EventOf(target)) ResetEvent(event);

    auto* transfer = new Transfer;
    os::UsbOverlappedPrepare(&transfer->ended, reinterpret_cast<os::WaitHandle>(S().endedEvent));
    transfer->caller = target;
    // Listed before it starts: the device may end it on another thread at once.
    {
        std::lock_guard<std::mutex> guard(S().transfersMutex);
        S().transfers.push_back(transfer);
    }
    uint32_t count = 0;
    const os::UsbResult result = device.Start(kind, pipe, setup, buffer, length, &count, &transfer->ended);
    if (result == os::UsbResult::Pending) {
        if (overlapped != nullptr) {
            SetLastError(ERROR_IO_PENDING);
            return FALSE;
        }
        WaitForSingleObject(own.hEvent, INFINITE);
        CloseHandle(own.hEvent);
        if (own.Internal != kStatusSuccess) {
            SetLastError(ErrorOf(own.Internal));
            return FALSE;
        }
        if (transferred != nullptr) *transferred = static_cast<ULONG>(own.InternalHigh);
        return TRUE;
    }
    {
        std::lock_guard<std::mutex> guard(S().transfersMutex);
        S().transfers.remove(transfer);
    }
    delete transfer;
    if (result == os::UsbResult::Success) {
        // Ended inside the call: the system still fills in the record and
        // sets its event.
        EndInCaller(target, kStatusSuccess, count);
        if (overlapped == nullptr) CloseHandle(own.hEvent);
        if (transferred != nullptr) *transferred = count;
        return TRUE;
    }
    if (overlapped == nullptr) CloseHandle(own.hEvent);
    // Refused: the transfer never started.
    SetLastError(result == os::UsbResult::GeneralFailure ? ERROR_GEN_FAILURE : ERROR_BAD_COMMAND);
    return FALSE;
}

void DeliverEnded()
{
    std::lock_guard<std::mutex> guard(S().transfersMutex);
    auto& transfers = S().transfers;
    for (auto it = transfers.begin(); it != transfers.end();) {
        Transfer* transfer = *it;
        uint32_t count = 0;
        const os::UsbResult result = os::UsbOverlappedCollect(&transfer->ended, &count);
        if (result == os::UsbResult::Pending) {
            ++it;
            continue;
        }
        EndInCaller(transfer->caller, StatusOf(result), result == os::UsbResult::Success ? count : 0);
        delete transfer;
        it = transfers.erase(it);
    }
}

}  // namespace simwinusb
