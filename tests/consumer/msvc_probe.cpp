// A program with no C runtime at all, built for the MSVC target and linked by
// an MSVC-style linker (lld-link) against VexaLib.lib and kernel32 alone: it
// shows that the import library is in a form Microsoft's linker takes and
// that the program made from it finds VexaLib.dll's entry points and calls
// them, whatever the program's own default calling convention. No interface
// is registered while it runs. It ends with 100 plus the
// number of checks that held (103: all of them).
#include <vexa.h>

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

// Microsoft's layout of the structures is the library's: the same sizes and
// offsets on x86 and x64.
static_assert(sizeof(VexaInterfaceInfo) == VEXA_INTERFACE_INFO_SIZE_V1, "VexaInterfaceInfo: 704 bytes");
static_assert(__builtin_offsetof(VexaInterfaceInfo, device_path) == 192, "VexaInterfaceInfo.device_path");
static_assert(sizeof(VexaStatus) == VEXA_STATUS_SIZE_V1, "VexaStatus: 128 bytes");
static_assert(__builtin_offsetof(VexaStatus, frames_written) == 56, "VexaStatus.frames_written");
static_assert(__builtin_offsetof(VexaStatus, last_received_ms) == 124, "VexaStatus.last_received_ms");

// The entry point keeps the C convention (and so its plain name) in a build
// whose default convention is another one; it never returns.
extern "C" void __cdecl ProbeMain()
{
    unsigned int held = 0;
    VexaEnum* list = VexaEnum_New();
    if (list != nullptr) ++held;
    char id[VEXA_ID_MAX_BYTES];
    if (VexaEnum_NextA(list, id) == 0) ++held;  // nothing attached
    VexaEnum_Delete(list);
    if (Vexa_OpenIDA("no such interface") == nullptr) ++held;
    ExitProcess(100 + held);
}
