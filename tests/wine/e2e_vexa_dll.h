// The built VexaLib.dll as an application meets it: loaded by the system's
// loader from where the build put it, its eleven calls found by name, and
// the calls beyond them.
#pragma once
#include <windows.h>

#include <string>
#include <vector>

#define VEXA_STATIC  // only the types and constants; the calls go through GetProcAddress
#include "vexa.h"

namespace winetest {

// Where the build puts the DLL: given by the build, next to this program, or
// at the top of the build tree, two folders up from tests/wine.
inline std::vector<std::wstring> VexaDllCandidates()
{
    std::vector<std::wstring> paths;
#ifdef VEXA_DLL_PATH
    paths.push_back(VEXA_DLL_PATH);
#endif
    wchar_t self[MAX_PATH];
    const DWORD n = GetModuleFileNameW(nullptr, self, MAX_PATH);
    if (n != 0 && n < MAX_PATH) {
        std::wstring here(self, n);
        const size_t slash = here.find_last_of(L"\\/");
        here = slash == std::wstring::npos ? std::wstring(L".") : here.substr(0, slash);
        paths.push_back(here + L"\\VexaLib.dll");
        paths.push_back(here + L"\\..\\..\\VexaLib.dll");
    }
    return paths;
}

class VexaDll {
public:
    using EnumNewFn = VexaEnum*(VEXA_CALL*)();
    using EnumNextWFn = int(VEXA_CALL*)(VexaEnum*, VexaChar16*);
    using EnumNextAFn = int(VEXA_CALL*)(VexaEnum*, char*);
    using EnumDeleteFn = void(VEXA_CALL*)(VexaEnum*);
    using OpenFn = VexaHandle(VEXA_CALL*)();
    using OpenIdWFn = VexaHandle(VEXA_CALL*)(const VexaChar16*);
    using OpenIdAFn = VexaHandle(VEXA_CALL*)(const char*);
    using CloseFn = void(VEXA_CALL*)(VexaHandle);
    using WriteFn = int(VEXA_CALL*)(VexaHandle, const uint8_t*, uint32_t, uint32_t);
    using ReadFn = int(VEXA_CALL*)(VexaHandle, uint8_t*, uint32_t, uint32_t);
    using TimingFn = int(VEXA_CALL*)(VexaHandle, int32_t, int32_t, int32_t);
    using GetStatusFn = int(VEXA_CALL*)(VexaHandle, VexaStatus*);

    // True once the DLL is loaded and every call found; `tried` lists the
    // places looked at otherwise.
    bool Load()
    {
        for (const std::wstring& path : VexaDllCandidates()) {
            tried += std::string(path.begin(), path.end()) + "\n";
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            module_ = LoadLibraryW(path.c_str());
            if (module_ != nullptr) break;
        }
        return module_ != nullptr && Find(enumNew, "VexaEnum_New") && Find(enumNextW, "VexaEnum_NextW") &&
               Find(enumNextA, "VexaEnum_NextA") && Find(enumDelete, "VexaEnum_Delete") && Find(open, "Vexa_Open") &&
               Find(openIdW, "Vexa_OpenIDW") && Find(openIdA, "Vexa_OpenIDA") && Find(close, "Vexa_Close") &&
               Find(write, "Vexa_Write") && Find(read, "Vexa_Read") && Find(setTiming, "Vexa_SetTiming") &&
               Find(getStatus, "Vexa_GetStatus");
    }

    VexaDll() = default;
    ~VexaDll()
    {
        if (module_ != nullptr) FreeLibrary(module_);
    }
    VexaDll(const VexaDll&) = delete;
    VexaDll& operator=(const VexaDll&) = delete;

    EnumNewFn enumNew = nullptr;
    EnumNextWFn enumNextW = nullptr;
    EnumNextAFn enumNextA = nullptr;
    EnumDeleteFn enumDelete = nullptr;
    OpenFn open = nullptr;
    OpenIdWFn openIdW = nullptr;
    OpenIdAFn openIdA = nullptr;
    CloseFn close = nullptr;
    WriteFn write = nullptr;
    ReadFn read = nullptr;
    TimingFn setTiming = nullptr;
    GetStatusFn getStatus = nullptr;
    std::string tried;

private:
    template <typename Fn>
    bool Find(Fn& fn, const char* name)
    {
        fn = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(module_, name)));
        return fn != nullptr;
    }

    HMODULE module_ = nullptr;
};

}  // namespace winetest
