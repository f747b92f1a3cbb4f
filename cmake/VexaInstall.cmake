# Install rules of VexaLib, included at the end of the top-level CMakeLists.txt.
#
#   cmake --install <build> [--prefix <dir>] [--component <c>]
#
# Components (one Debian package each, see VexaPackaging.cmake):
#   Runtime      the shared library (Linux: libvexa.so.1 and its versioned
#                file; Windows: VexaLib.dll), the udev rules (Linux), README
#                and licence text (Linux: every package has its copyright
#                file and changelog)
#   Development  include/vexa.h, the unversioned link libvexa.so (Windows:
#                the import libraries), vexa.pc, the CMake package Vexa
#                (target Vexa::vexa)
#   Tools        the `vexa` program when the build has it (Linux: with its
#                manual page); on Windows also VexaLTest.exe
#   Python       Linux: the Python package vexa (pure Python, over the
#                installed library)
# Every destination comes from GNUInstallDirs (relative to the prefix) or a
# cache variable below; test programs and test helpers are never installed.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(VEXA_INSTALL_CMAKEDIR "${CMAKE_INSTALL_LIBDIR}/cmake/Vexa" CACHE STRING
    "Folder of the CMake package files (VexaConfig.cmake), relative to the prefix or absolute")
set(VEXA_INSTALL_PKGCONFIGDIR "${CMAKE_INSTALL_LIBDIR}/pkgconfig" CACHE STRING
    "Folder of vexa.pc, relative to the prefix or absolute")

# --- The library: versioned shared object, its links, its usage requirements -----
# Linux: libvexa.so.<major>.<minor>.<patch>, SONAME libvexa.so.<major>, and the
# development link libvexa.so. The major version is the ABI: the eleven calls
# of vexa.h never change, so it moves only if they ever had to.
if(NOT WIN32)
  set_target_properties(VexaLib PROPERTIES
    VERSION "${PROJECT_VERSION}"
    SOVERSION "${PROJECT_VERSION_MAJOR}")
endif()
# A program linking Vexa::vexa (or VexaLib in this tree) gets vexa.h.
target_include_directories(VexaLib INTERFACE
  "$<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>"
  "$<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>")
set_target_properties(VexaLib PROPERTIES EXPORT_NAME vexa)

install(TARGETS VexaLib EXPORT VexaTargets
  RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Runtime
  LIBRARY DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Runtime
          NAMELINK_COMPONENT Development
  ARCHIVE DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
install(FILES "${PROJECT_SOURCE_DIR}/include/vexa.h"
  DESTINATION "${CMAKE_INSTALL_INCLUDEDIR}" COMPONENT Development)

# --- Windows: an import library for Microsoft's linker --------------------------
# MinGW's linker writes libVexaLib.dll.a itself. VexaLib.lib is made from the
# same export list (lib/vexa.def) in the short import format of Microsoft's
# lib.exe, by llvm-dlltool when present, else by the MinGW dlltool.
if(WIN32)
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_vexa_machine i386:x86-64)
  else()
    set(_vexa_machine i386)
  endif()
  find_program(VEXA_LLVM_DLLTOOL NAMES llvm-dlltool llvm-dlltool-14 NO_CMAKE_FIND_ROOT_PATH)
  get_filename_component(_vexa_cc_dir "${CMAKE_C_COMPILER}" DIRECTORY)
  string(REGEX REPLACE "-gcc(-posix|-win32)?$" "-dlltool" _vexa_gnu_dlltool_name
         "${CMAKE_C_COMPILER}")
  get_filename_component(_vexa_gnu_dlltool_name "${_vexa_gnu_dlltool_name}" NAME)
  find_program(VEXA_DLLTOOL NAMES "${_vexa_gnu_dlltool_name}" HINTS "${_vexa_cc_dir}"
               NO_CMAKE_FIND_ROOT_PATH)
  set(_vexa_msvc_lib "${PROJECT_BINARY_DIR}/VexaLib.lib")
  if(VEXA_LLVM_DLLTOOL)
    set(_vexa_implib_command "${VEXA_LLVM_DLLTOOL}" -m ${_vexa_machine}
        -d "${VEXA_DEF_FILE}" -D VexaLib.dll -l "${_vexa_msvc_lib}")
  elseif(VEXA_DLLTOOL)
    set(_vexa_implib_command "${VEXA_DLLTOOL}" -m ${_vexa_machine}
        -d "${VEXA_DEF_FILE}" -D VexaLib.dll -l "${_vexa_msvc_lib}")
  endif()
  if(_vexa_implib_command)
    add_custom_command(OUTPUT "${_vexa_msvc_lib}"
      COMMAND ${_vexa_implib_command}
      DEPENDS "${VEXA_DEF_FILE}"
      COMMENT "Import library for Microsoft's linker: VexaLib.lib"
      VERBATIM)
    add_custom_target(VexaLib_msvc_implib ALL DEPENDS "${_vexa_msvc_lib}")
    install(FILES "${_vexa_msvc_lib}" DESTINATION "${CMAKE_INSTALL_LIBDIR}" COMPONENT Development)
  else()
    message(WARNING "Neither llvm-dlltool nor the MinGW dlltool found: no VexaLib.lib")
  endif()
endif()

# --- pkg-config: vexa.pc ------------------------------------------------------------
# Paths are written relative to ${pcfiledir} when the layout is relative to
# the prefix, so the installed tree (a Debian package, a zip, a scratch root)
# can be moved; an absolute folder given by the user is kept as it is.
if(WIN32)
  set(VEXA_PC_LIBNAME VexaLib)
else()
  set(VEXA_PC_LIBNAME vexa)
endif()
if(IS_ABSOLUTE "${VEXA_INSTALL_PKGCONFIGDIR}" OR IS_ABSOLUTE "${CMAKE_INSTALL_LIBDIR}"
   OR IS_ABSOLUTE "${CMAKE_INSTALL_INCLUDEDIR}")
  set(VEXA_PC_PREFIX "${CMAKE_INSTALL_PREFIX}")
  set(VEXA_PC_LIBDIR "${CMAKE_INSTALL_FULL_LIBDIR}")
  set(VEXA_PC_INCLUDEDIR "${CMAKE_INSTALL_FULL_INCLUDEDIR}")
else()
  file(RELATIVE_PATH _vexa_pc_up "/vexa-prefix/${VEXA_INSTALL_PKGCONFIGDIR}" "/vexa-prefix")
  string(REGEX REPLACE "/$" "" _vexa_pc_up "${_vexa_pc_up}")
  set(VEXA_PC_PREFIX "\${pcfiledir}/${_vexa_pc_up}")
  set(VEXA_PC_LIBDIR "\${prefix}/${CMAKE_INSTALL_LIBDIR}")
  set(VEXA_PC_INCLUDEDIR "\${prefix}/${CMAKE_INSTALL_INCLUDEDIR}")
endif()
configure_file("${PROJECT_SOURCE_DIR}/packaging/pkgconfig/vexa.pc.in"
               "${PROJECT_BINARY_DIR}/generated/vexa.pc" @ONLY)
install(FILES "${PROJECT_BINARY_DIR}/generated/vexa.pc"
  DESTINATION "${VEXA_INSTALL_PKGCONFIGDIR}" COMPONENT Development)

# --- CMake package: find_package(Vexa) -> Vexa::vexa ---------------------------------
install(EXPORT VexaTargets NAMESPACE Vexa:: FILE VexaTargets.cmake
  DESTINATION "${VEXA_INSTALL_CMAKEDIR}" COMPONENT Development)
configure_package_config_file("${PROJECT_SOURCE_DIR}/packaging/cmake/VexaConfig.cmake.in"
  "${PROJECT_BINARY_DIR}/generated/VexaConfig.cmake"
  INSTALL_DESTINATION "${VEXA_INSTALL_CMAKEDIR}")
# Same major version: the calls of a 1.x library are those of every 1.y.
write_basic_package_version_file("${PROJECT_BINARY_DIR}/generated/VexaConfigVersion.cmake"
  VERSION "${PROJECT_VERSION}" COMPATIBILITY SameMajorVersion)
install(FILES "${PROJECT_BINARY_DIR}/generated/VexaConfig.cmake"
              "${PROJECT_BINARY_DIR}/generated/VexaConfigVersion.cmake"
  DESTINATION "${VEXA_INSTALL_CMAKEDIR}" COMPONENT Development)

# --- udev rules (Linux) -------------------------------------------------------------
# For the prefix /usr: /lib/udev/rules.d, the folder of the rules of Debian 12's
# own packages (udev's udevdir there), whatever this machine has installed, so
# that one commit always builds the same package. Another prefix: lib/udev/rules.d
# under it (udev also reads /usr/local/lib/udev/rules.d).
if(NOT WIN32)
  if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
    set(_vexa_udev_default "/lib/udev/rules.d")
  else()
    set(_vexa_udev_default "lib/udev/rules.d")
  endif()
  set(VEXA_INSTALL_UDEVRULESDIR "${_vexa_udev_default}" CACHE STRING
      "Folder of the udev rules (70-vexa.rules), relative to the prefix or absolute")
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/udev/70-vexa.rules"
    DESTINATION "${VEXA_INSTALL_UDEVRULESDIR}" COMPONENT Runtime)
endif()

# --- README and licence text ---------------------------------------------------------
# Windows: beside the folders of the unpacked zip, with the documentation pages
# in docs/ so that the README's links work there. Linux: each package's own
# doc folder with its copyright file and changelog, the manual page, and the
# Python package (VexaDebianFiles.cmake).
if(WIN32)
  install(FILES "${PROJECT_SOURCE_DIR}/README.md" "${PROJECT_SOURCE_DIR}/LICENSE"
    DESTINATION "." COMPONENT Runtime)
  file(GLOB _vexa_doc_pages CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/*.md")
  install(FILES ${_vexa_doc_pages} DESTINATION "docs" COMPONENT Runtime)
  file(GLOB _vexa_doc_images CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/images/*.png")
  install(FILES ${_vexa_doc_images} DESTINATION "docs/images" COMPONENT Runtime)
else()
  include("${PROJECT_SOURCE_DIR}/cmake/VexaDebianFiles.cmake")
endif()

# --- Programs ------------------------------------------------------------------------
# The `vexa` program (cli/) is installed when the build has it. The check runs
# when the top directory has been processed, wherever cli/ is added.
# VexaLTest is installed on Windows only (into the zip, beside the DLL): on
# Linux it is a terminal stand-in for testing by hand.
# vexa_install_inputs builds everything the install rules take (and nothing
# else), so a package can be made without building the test suites.
add_custom_target(vexa_install_inputs)
add_dependencies(vexa_install_inputs VexaLib)
if(TARGET VexaLib_msvc_implib)
  add_dependencies(vexa_install_inputs VexaLib_msvc_implib)
endif()
function(_vexa_install_programs)
  if(TARGET vexa)
    install(TARGETS vexa RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tools)
    if(NOT WIN32)
      _vexa_install_tools_docs()
    endif()
    add_dependencies(vexa_install_inputs vexa)
  endif()
  if(WIN32 AND TARGET VexaLTest)
    install(TARGETS VexaLTest RUNTIME DESTINATION "${CMAKE_INSTALL_BINDIR}" COMPONENT Tools)
    add_dependencies(vexa_install_inputs VexaLTest)
  endif()
  include("${PROJECT_SOURCE_DIR}/cmake/VexaPackaging.cmake")
endfunction()
cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _vexa_install_programs)
