// A program with no C runtime at all, built for the MSVC target and linked by
// an MSVC-style linker (lld-link) against VexaLib.lib and kernel32 alone: it
// shows that the import library is in a form Microsoft's linker takes and
// that the program made from it finds VexaLib.dll's entry points and calls
// them. No interface is registered while it runs. It ends with 100 plus the
// number of checks that held (103: all of them).
#include <vexa.h>

extern "C" __declspec(dllimport) void __stdcall ExitProcess(unsigned int code);

extern "C" void ProbeMain()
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
