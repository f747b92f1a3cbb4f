# Windows x86 (32-bit) cross-build with MinGW-w64 (Debian package g++-mingw-w64-i686).
#   cmake -G Ninja -S . -B build/win32 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw32.cmake
# Compilers and linking as for x64 (cmake/mingw-common.cmake). The calls of
# vexa.h use the C calling convention (cdecl) on x86, and lib/vexa.def exports
# them under their plain names, as on x64.
set(CMAKE_SYSTEM_PROCESSOR x86)
set(VEXA_MINGW_TRIPLE i686-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

# Tests (and their discovery) run through 32-bit Wine (Debian: wine32 from
# the i386 architecture), whose loader is /usr/lib/wine/wine. Only that
# loader: without it, Debian's /usr/bin/wine falls back to the 64-bit one,
# which cannot run these programs.
find_program(VEXA_WINE NAMES wine
             PATHS /usr/lib/wine /usr/lib32/wine NO_DEFAULT_PATH NO_CMAKE_FIND_ROOT_PATH)
if(VEXA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEXA_WINE}")
endif()
