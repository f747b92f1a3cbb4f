// The test's handle on the simulated winusb.dll: the module the product's
// binding loads from the system directory, its control exports, and the
// folder in the prefix whose files stand for the plugged devices.
#pragma once
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simwinusb/simwinusb_control.h"

namespace winetest {

// One control transfer as the simulation recorded it. Controls() gives setup its fixed eight bytes
// and data the recorded length, which may be zero.
struct ControlSeen {
    std::vector<uint8_t> setup;
    std::vector<uint8_t> data;
};

// Load() must have returned true before any pointer or helper here is used: the pointers start as
// null and the helpers call through them unchecked. They hold only while this object keeps its
// module reference.
class SimWinUsb {
public:
    SimWinUsb() = default;
    ~SimWinUsb()
    {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    SimWinUsb(const SimWinUsb&) = delete;
    SimWinUsb& operator=(const SimWinUsb&) = delete;

    // Loads winusb.dll the way the product does and finds the control
    // exports; false when the library there is not the simulation.
    bool Load()
    {
        // The flag limits the search to the system directory, so a winusb.dll lying next to the
        // test program is not picked up. Loads of the same file within one process share one
        // module and so its state.
        module_ = LoadLibraryExW(L"winusb.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
        if (module_ == nullptr) return false;
        // The chain stops at the first missing export and leaves the later pointers null. The
        // module stays loaded until the destructor even then.
        return Find(plug, "SimWinUsb_Plug") && Find(reset, "SimWinUsb_Reset") && Find(unplug, "SimWinUsb_Unplug") &&
               Find(feedIn, "SimWinUsb_FeedIn") && Find(answerControl, "SimWinUsb_AnswerControl") &&
               Find(planNext, "SimWinUsb_PlanNext") && Find(setCompletion, "SimWinUsb_SetCompletion") &&
               Find(completeHeld, "SimWinUsb_CompleteHeld") && Find(pending, "SimWinUsb_Pending") &&
               Find(writeCount, "SimWinUsb_WriteCount") && Find(write, "SimWinUsb_Write") &&
               Find(controlCount, "SimWinUsb_ControlCount") && Find(control, "SimWinUsb_Control") &&
               Find(isOpen, "SimWinUsb_IsOpen");
    }

    // Copies the recorded writes in index order. Pipes are appended without clearing the vector,
    // so pipes[i] belongs to the i-th write only if the caller passes it in empty.
    std::vector<std::vector<uint8_t>> Writes(int device, std::vector<uint8_t>* pipes = nullptr) const
    {
        std::vector<std::vector<uint8_t>> out;
        const uint32_t n = writeCount(device);
        for (uint32_t i = 0; i < n; ++i) {
            uint8_t pipe = 0;
            // The first call passes no buffer and only asks for the length; the second copies. A
            // 3-byte write returns 3, which becomes the size of the vector.
            std::vector<uint8_t> bytes(write(device, i, nullptr, 0, nullptr));
            write(device, i, bytes.data(), static_cast<uint32_t>(bytes.size()), &pipe);
            out.push_back(bytes);
            if (pipes != nullptr) pipes->push_back(pipe);
        }
        return out;
    }

    // Uses the same two steps as Writes(): ask for the length, then fetch the bytes.
    std::vector<ControlSeen> Controls(int device) const
    {
        std::vector<ControlSeen> out;
        const uint32_t n = controlCount(device);
        for (uint32_t i = 0; i < n; ++i) {
            ControlSeen seen;
            // Sized before the first call, because the export fills the setup bytes on both calls.
            seen.setup.resize(8);
            seen.data.resize(control(device, i, seen.setup.data(), nullptr, 0));
            control(device, i, seen.setup.data(), seen.data.data(), static_cast<uint32_t>(seen.data.size()));
            out.push_back(seen);
        }
        return out;
    }

    // The export's BOOL is not passed on; a test that needs it calls feedIn directly.
    void FeedIn(int device, const std::vector<uint8_t>& packet) const
    {
        feedIn(device, packet.data(), static_cast<uint32_t>(packet.size()));
    }
    void AnswerControl(int device, const std::vector<uint8_t>& answer) const
    {
        answerControl(device, answer.data(), static_cast<uint32_t>(answer.size()));
    }

    simwinusb::PlugFn plug = nullptr;
    simwinusb::ResetFn reset = nullptr;
    simwinusb::UnplugFn unplug = nullptr;
    simwinusb::FeedInFn feedIn = nullptr;
    simwinusb::AnswerControlFn answerControl = nullptr;
    simwinusb::PlanNextFn planNext = nullptr;
    simwinusb::SetCompletionFn setCompletion = nullptr;
    simwinusb::CompleteHeldFn completeHeld = nullptr;
    simwinusb::PendingFn pending = nullptr;
    simwinusb::CountFn writeCount = nullptr;
    simwinusb::WriteFn write = nullptr;
    simwinusb::CountFn controlCount = nullptr;
    simwinusb::ControlFn control = nullptr;
    simwinusb::IsOpenFn isOpen = nullptr;

private:
    // GetProcAddress knows no types, so Fn must match the export's real signature. A missing
    // export leaves fn null.
    template <typename Fn>
    bool Find(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        return fn != nullptr;
    }

    HMODULE module_ = nullptr;
};

// A folder of the prefix for this process's device files, so that test
// processes running side by side never share a device.
inline std::wstring DeviceFolder()
{
    // Each call creates one level, so the parent comes first. A folder that already exists makes
    // the call fail, which is harmless here. Process 312 gets C:\vexasim\312.
    CreateDirectoryW(L"C:\\vexasim", nullptr);
    const std::wstring folder = L"C:\\vexasim\\" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

inline std::string Utf8(const std::wstring& text)
{
    // A length of -1 makes the count include the terminator: "ab" gives 3 and a string of 2. Zero
    // means failure and 1 an empty text, and both return an empty string.
    const int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    if (n <= 1) return std::string();
    std::string out(static_cast<size_t>(n - 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, &out[0], n, nullptr, nullptr);
    return out;
}

// True for folders as well as files.
inline bool PathExists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

}  // namespace winetest
