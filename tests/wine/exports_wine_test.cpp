// The built VexaLib.dll as an application meets it: loaded by the system's
// loader, its export table names exactly the eleven calls and the extensions
// of vexa.h under their plain names, and each name leads to the call it
// stands for.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "e2e_vexa_dll.h"

namespace winetest {
namespace {

// The eleven calls, then the extensions declared after them in vexa.h.
const std::set<std::string> kExports = {
    "VexaEnum_New",
    "VexaEnum_NextW",
    "VexaEnum_NextA",
    "VexaEnum_Delete",
    "Vexa_Open",
    "Vexa_OpenIDW",
    "Vexa_OpenIDA",
    "Vexa_Close",
    "Vexa_Write",
    "Vexa_Read",
    "Vexa_SetTiming",
    // Extensions.
    "Vexa_GetStatus",
};
// The calls of vexa.h's extension section.
const std::set<std::string> kExtensions = {"Vexa_GetVersion", "VexaEnum_NextInfo", "Vexa_WaitWritable"};

// The whole set the export table is held to: twelve names from kExports and two from kExtensions,
// so 14 entries as long as no name stands in both.
std::set<std::string> AllExports()
{
    std::set<std::string> all = kExports;
    all.insert(kExtensions.begin(), kExtensions.end());
    return all;
}

// Cuts each wide character down to one char, which keeps ASCII only. That is enough for the
// failure message; the file itself is opened by the wide path.
std::string Narrow(const std::wstring& text) { return std::string(text.begin(), text.end()); }

// Holds one loader reference for the length of a test. Pointers into the image and addresses from
// GetProcAddress are valid only while this object lives. It can't be copied, because two owners
// would release the same reference twice.
class LoadedLibrary {
public:
    LoadedLibrary()
    {
        // The first candidate that loads wins. A file that exists but fails to load doesn't end
        // the search, and when none loads, module stays null for the test to check.
        for (const std::wstring& path : VexaDllCandidates()) {
            // Noted before the file is looked for, so the failure message also names the places
            // where nothing was found.
            tried += Narrow(path) + "\n";
            if (GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
            module = LoadLibraryW(path.c_str());
            if (module != nullptr) return;
        }
    }
    ~LoadedLibrary()
    {
        if (module != nullptr) FreeLibrary(module);
    }
    LoadedLibrary(const LoadedLibrary&) = delete;
    LoadedLibrary& operator=(const LoadedLibrary&) = delete;

    HMODULE module = nullptr;
    std::string tried;
};

// A module handle from LoadLibraryW is the address where the image is mapped, so adding a relative
// virtual address (RVA) to it gives a readable pointer. The byte type makes that addition count in
// bytes.
const uint8_t* Base(HMODULE module) { return reinterpret_cast<const uint8_t*>(module); }

// Follows the image's own headers: e_lfanew is the offset of the NT headers from the start of the
// image. Null when either signature is wrong, so the caller must check before reading the data
// directories.
const IMAGE_NT_HEADERS* NtHeaders(HMODULE module)
{
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(module);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return nullptr;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(Base(module) + dos->e_lfanew);
    return nt->Signature == IMAGE_NT_SIGNATURE ? nt : nullptr;
}

// Walks the export table itself, because GetProcAddress can only confirm names it is asked for and
// would never show one too many.
TEST(ExportsWine, TheDllExportsExactlyTheElevenCallsAndTheExtensions)
{
    LoadedLibrary dll;
    ASSERT_NE(dll.module, nullptr) << "VexaLib.dll not loaded from any of:\n" << dll.tried;
    const IMAGE_NT_HEADERS* nt = NtHeaders(dll.module);
    ASSERT_NE(nt, nullptr);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    // Has to stop the test: with an address of 0 the next line would read the start of the image
    // as an export directory.
    ASSERT_NE(dir.VirtualAddress, 0u) << "no export table";
    const auto* exports = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(Base(dll.module) + dir.VirtualAddress);

    EXPECT_STREQ(reinterpret_cast<const char*>(Base(dll.module) + exports->Name), "VexaLib.dll");
    // This counts address slots, named or not. With 14 names expected, an additional export
    // without a name would make it 15.
    EXPECT_EQ(exports->NumberOfFunctions, AllExports().size()) << "no export by ordinal only";

    // The names and ordinals arrays run in parallel, while functions is indexed through ordinals.
    // If ordinals[3] is 5, the fourth name's address is functions[5]. The stored value is already
    // the index, with no ordinal base to subtract.
    const auto* names = reinterpret_cast<const DWORD*>(Base(dll.module) + exports->AddressOfNames);
    const auto* ordinals = reinterpret_cast<const WORD*>(Base(dll.module) + exports->AddressOfNameOrdinals);
    const auto* functions = reinterpret_cast<const DWORD*>(Base(dll.module) + exports->AddressOfFunctions);
    std::set<std::string> found;
    for (DWORD i = 0; i < exports->NumberOfNames; ++i) {
        const std::string name = reinterpret_cast<const char*>(Base(dll.module) + names[i]);
        SCOPED_TRACE(name);
        // The set would silently swallow a repeated name, so the final comparison alone could not
        // show it.
        EXPECT_TRUE(found.insert(name).second) << "exported twice";
        // Guards the index used on the next line, hence an assertion that ends the test.
        ASSERT_LT(ordinals[i], exports->NumberOfFunctions);
        // An address within the export directory marks a forwarder string. For a directory at
        // 0x3000 of size 0x200, 0x3100 would be a forward and 0x1500 would not.
        const DWORD rva = functions[ordinals[i]];
        // Code inside the image, not a forward to another DLL's export.
        EXPECT_FALSE(rva >= dir.VirtualAddress && rva < dir.VirtualAddress + dir.Size) << "forwarded";
        EXPECT_LT(rva, nt->OptionalHeader.SizeOfImage);
        EXPECT_EQ(reinterpret_cast<const uint8_t*>(GetProcAddress(dll.module, name.c_str())), Base(dll.module) + rva);
    }
    // Equality of the sets catches a missing name as well as an unexpected one.
    EXPECT_EQ(found, AllExports());
}

// Calls whose results need no device tell whether each name leads to its call.
TEST(ExportsWine, TheExportedCallsAnswerTheNullCases)
{
    LoadedLibrary dll;
    ASSERT_NE(dll.module, nullptr) << "VexaLib.dll not loaded from any of:\n" << dll.tried;
    // The address carries no type. Each use below must cast it to the signature and calling
    // convention of that very call.
    const auto proc = [&](const char* name) { return reinterpret_cast<void*>(GetProcAddress(dll.module, name)); };
    using WriteFn = int(VEXA_CALL*)(VexaHandle, const uint8_t*, uint32_t, uint32_t);
    using ReadFn = int(VEXA_CALL*)(VexaHandle, uint8_t*, uint32_t, uint32_t);
    using TimingFn = int(VEXA_CALL*)(VexaHandle, int32_t, int32_t, int32_t);
    using NextWFn = int(VEXA_CALL*)(VexaEnum*, VexaChar16*);
    using NextAFn = int(VEXA_CALL*)(VexaEnum*, char*);
    using DeleteFn = void(VEXA_CALL*)(VexaEnum*);
    using CloseFn = void(VEXA_CALL*)(VexaHandle);
    using VersionFn = uint32_t(VEXA_CALL*)();
    using NextInfoFn = int(VEXA_CALL*)(VexaEnum*, VexaInterfaceInfo*);
    // Done for all names first, so that no call below goes through a null pointer.
    for (const std::string& name : AllExports()) ASSERT_NE(proc(name.c_str()), nullptr) << name;

    uint8_t bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    EXPECT_EQ(reinterpret_cast<WriteFn>(proc("Vexa_Write"))(nullptr, bytes, 8, 0), 0);
    EXPECT_EQ(reinterpret_cast<ReadFn>(proc("Vexa_Read"))(nullptr, bytes, 8, 0), 0);
    EXPECT_EQ(reinterpret_cast<TimingFn>(proc("Vexa_SetTiming"))(nullptr, 1, 2, 3), 0);
    // Only the first element carries a marker. A call that wrote even an empty string would
    // replace it, and the checks after the calls would fail.
    VexaChar16 wide[VEXA_ID_MAX_UNITS] = {0x5A5A};
    char narrow[VEXA_ID_MAX_BYTES] = {0x5A};
    EXPECT_EQ(reinterpret_cast<NextWFn>(proc("VexaEnum_NextW"))(nullptr, wide), 0);
    EXPECT_EQ(reinterpret_cast<NextAFn>(proc("VexaEnum_NextA"))(nullptr, narrow), 0);
    EXPECT_EQ(wide[0], 0x5A5A);
    EXPECT_EQ(narrow[0], 0x5A);
    // These two return nothing, so coming back from a null argument is all there is to observe.
    reinterpret_cast<DeleteFn>(proc("VexaEnum_Delete"))(nullptr);
    reinterpret_cast<CloseFn>(proc("Vexa_Close"))(nullptr);
    EXPECT_EQ(reinterpret_cast<VersionFn>(proc("Vexa_GetVersion"))(), VEXA_VERSION);
    VexaInterfaceInfo info;
    // Fills every field with a known pattern, so an untouched vendor_id reads as 0x5A5A. The size
    // is set afterwards, since the fill would overwrite it.
    std::memset(&info, 0x5A, sizeof info);
    info.size = sizeof info;
    EXPECT_EQ(reinterpret_cast<NextInfoFn>(proc("VexaEnum_NextInfo"))(nullptr, &info), 0);
    EXPECT_EQ(info.vendor_id, 0x5A5A);
}

}  // namespace
}  // namespace winetest
