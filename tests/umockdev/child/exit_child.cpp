// A program that leaves with a USB interface still open. It loads the shared
// library, opens the interface with serial 2468, hands it one frame and
// waits for a line on its standard input (its parent sees the frame arrive
// first). It then leaves without closing, as named by its
// argument:
//   return  returns 0 from main
//   exit    calls exit(0)
//   unload  unloads the library, waits a little (any code of the library
//           still running would now fault), then returns 0 from main
//   exit_child <shared library> return|exit|unload
#include <dlfcn.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

using OpenIdA = void* (*)(const char*);
using Write = int (*)(void*, const uint8_t*, uint32_t, uint32_t);

int Fail(const char* what)
{
    std::fprintf(stderr, "exit_child: %s\n", what);
    return 2;
}

}  // namespace

// Leaving the handle open is the point of this program, so what it still
// holds at exit is no leak: LeakSanitizer (where built in) stays quiet.
extern "C" int __lsan_is_turned_off() { return 1; }

int main(int argc, char** argv)
{
    if (argc != 3) return Fail("usage: exit_child <shared library> return|exit|unload");
    const char* mode = argv[2];
    void* library = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) return Fail(dlerror());
    auto open = reinterpret_cast<OpenIdA>(dlsym(library, "Vexa_OpenIDA"));
    auto write = reinterpret_cast<Write>(dlsym(library, "Vexa_Write"));
    if (open == nullptr || write == nullptr) return Fail("entry points missing");
    void* handle = open("2468");
    if (handle == nullptr) return Fail("the interface did not open");
    uint8_t frame[24];
    for (uint32_t i = 0; i < sizeof frame; ++i) frame[i] = static_cast<uint8_t>(i);
    if (write(handle, frame, sizeof frame, 5000) != 1) return Fail("the frame was not taken");
    char line[8];
    if (read(STDIN_FILENO, line, sizeof line) < 0) return Fail("no go-ahead");
    if (std::strcmp(mode, "exit") == 0) std::exit(0);
    if (std::strcmp(mode, "unload") == 0) {
        if (dlclose(library) != 0) return Fail(dlerror());
        usleep(300 * 1000);
    }
    return 0;
}
