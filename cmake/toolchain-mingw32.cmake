# Windows x86 (32-bit) cross-build with MinGW-w64 (Debian package g++-mingw-w64-i686).
#   cmake -G Ninja -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
# As the x64 toolchain (cmake/toolchain-mingw64.cmake): the posix-thread-model
# compilers, everything linked statically. The calls of vexa.h use the C
# calling convention (cdecl) on x86, and lib/vexa.def exports them under their
# plain names, as on x64.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(_triple i686-w64-mingw32)
set(CMAKE_C_COMPILER   ${_triple}-gcc-posix)
set(CMAKE_CXX_COMPILER ${_triple}-g++-posix)
set(CMAKE_RC_COMPILER  ${_triple}-windres)
set(CMAKE_AR           ${_triple}-ar CACHE FILEPATH "")
set(CMAKE_RANLIB       ${_triple}-ranlib CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${_triple})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT    "-static")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static")

# Tests (and their discovery) run through 32-bit Wine (Debian: wine32 from
# the i386 architecture), whose loader is /usr/lib/wine/wine. Only that
# loader: without it, Debian's /usr/bin/wine falls back to the 64-bit one,
# which cannot run these programs.
find_program(VEXA_WINE NAMES wine
             PATHS /usr/lib/wine /usr/lib32/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VEXA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEXA_WINE}")
endif()
