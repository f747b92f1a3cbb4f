# Windows x64 cross-build with MinGW-w64 (Debian package g++-mingw-w64-x86-64).
#   cmake -G Ninja -S . -B build/win64 -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake
# Compilers and linking as in cmake/mingw-common.cmake.
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VEXA_MINGW_TRIPLE x86_64-w64-mingw32)
include("${CMAKE_CURRENT_LIST_DIR}/mingw-common.cmake")

# Tests (and their discovery) run through Wine. Debian 12's /usr/bin/wine is a
# wrapper script that prefers a 32-bit loader and otherwise warns; the 64-bit
# loader is used directly when present.
find_program(VEXA_WINE NAMES wine64 wine
             PATHS /usr/lib/wine /usr/lib64/wine NO_CMAKE_FIND_ROOT_PATH)
if(VEXA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR "${VEXA_WINE}")
endif()
