# Packages of VexaLib, built by CPack from the install rules of
# VexaInstall.cmake (which includes this file once every target is known).
#
# Linux: Debian packages, one per component (cpack -G DEB in the build folder;
# configure with -DCMAKE_INSTALL_PREFIX=/usr so that GNUInstallDirs picks the
# multiarch library folder):
#   libvexa1     Runtime       the shared library and the udev rules
#   libvexa-dev  Development   header, libvexa.so link, vexa.pc, CMake package
#   vexa-tools   Tools         the `vexa` program (only when the build has it)
#                              and its manual page
#   python3-vexa Python        the Python package (architecture all)
# Each holds /usr/share/doc/<package>/ with its copyright file and changelog
# (VexaDebianFiles.cmake); libvexa1 refreshes the loader's cache through dpkg's
# ldconfig trigger, not through maintainer scripts (VexaDebLdconfig.cmake).
# Windows: one zip with every component (cpack -G ZIP), VexaLib-<version>-win64.zip
# or -win32.zip.
set(VEXA_PACKAGE_MAINTAINER "VexaLib maintainers <maintainers@vexalib.invalid>" CACHE STRING
    "Maintainer written into the packages")

set(CPACK_PACKAGE_NAME "VexaLib")
set(CPACK_PACKAGE_VENDOR "VexaLib")
set(CPACK_PACKAGE_VERSION "${PROJECT_VERSION}")
set(CPACK_PACKAGE_CONTACT "${VEXA_PACKAGE_MAINTAINER}")
set(CPACK_RESOURCE_FILE_LICENSE "${PROJECT_SOURCE_DIR}/LICENSE")
# SPDX identifier of the licence (LICENSE; packaging/debian/copyright).
set(VEXA_LICENSE_SPDX "MIT")
set(CPACK_RESOURCE_FILE_README "${PROJECT_SOURCE_DIR}/README.md")
set(CPACK_PACKAGE_DIRECTORY "${PROJECT_BINARY_DIR}/packages")
set(CPACK_VERBATIM_VARIABLES ON)
# Installed binaries are stripped: the packages carry no debug information.
set(CPACK_STRIP_FILES ON)
# Only the project's own components: nothing installed by third-party code
# built in this tree (component "Unspecified") gets into a package.
set(CPACK_COMPONENTS_ALL Runtime Development)
if(TARGET vexa OR (WIN32 AND TARGET VexaLTest))
  list(APPEND CPACK_COMPONENTS_ALL Tools)
endif()
if(NOT WIN32)
  list(APPEND CPACK_COMPONENTS_ALL Python)
endif()

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Drives USB DMX512 lighting interfaces through a small C API")
  if(CMAKE_SIZEOF_VOID_P EQUAL 8)
    set(_vexa_win_arch win64)
  else()
    set(_vexa_win_arch win32)
  endif()
  set(CPACK_PACKAGE_FILE_NAME "VexaLib-${PROJECT_VERSION}-${_vexa_win_arch}")
  set(CPACK_ARCHIVE_COMPONENT_INSTALL OFF)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
else()
  set(CPACK_GENERATOR DEB)
  set(CPACK_DEB_COMPONENT_INSTALL ON)
  set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
  set(CPACK_DEBIAN_PACKAGE_MAINTAINER "${VEXA_PACKAGE_MAINTAINER}")
  set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
  # Run-time dependencies from the binaries themselves (dpkg-shlibdeps, package
  # dpkg-dev), and a shlibs file in libvexa1 so that programs built against it
  # depend on it in turn.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
  set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS_POLICY ">=")
  # The `vexa` program links libvexa.so.1 from this build.
  set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS_PRIVATE_DIRS "${PROJECT_BINARY_DIR}")

  set(CPACK_DEBIAN_RUNTIME_PACKAGE_NAME "${VEXA_DEB_RUNTIME}")
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_SECTION libs)
  set(CPACK_DEBIAN_RUNTIME_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/triggers")
  set(CPACK_POST_BUILD_SCRIPTS "${PROJECT_SOURCE_DIR}/cmake/VexaDebLdconfig.cmake")
  set(CPACK_DEBIAN_RUNTIME_DESCRIPTION
"drives USB DMX512 lighting interfaces (shared library)
VexaLib lets lighting software list the USB DMX512 interfaces that are
connected, open one, send DMX512 frames (a start code and up to 512 slots),
read the frames it receives and set its output timing.
.
This package holds the shared library and the udev rules that mark the
interfaces (fill in the vendor and product ids in a copy under
/etc/udev/rules.d).")

  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_NAME "${VEXA_DEB_DEVELOPMENT}")
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_SECTION libdevel)
  set(CPACK_DEBIAN_DEVELOPMENT_PACKAGE_DEPENDS
      "${VEXA_DEB_RUNTIME} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_DEVELOPMENT_DESCRIPTION
"drives USB DMX512 lighting interfaces (development files)
VexaLib lets lighting software list the USB DMX512 interfaces that are
connected, open one, send DMX512 frames and read the frames it receives.
.
This package holds the C header vexa.h, the libvexa.so link, the pkg-config
file vexa.pc and the CMake package Vexa (find_package(Vexa), target
Vexa::vexa).")

  set(CPACK_DEBIAN_TOOLS_PACKAGE_NAME "${VEXA_DEB_TOOLS}")
  set(CPACK_DEBIAN_TOOLS_PACKAGE_SECTION utils)
  set(CPACK_DEBIAN_TOOLS_PACKAGE_DEPENDS
      "${VEXA_DEB_RUNTIME} (= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_TOOLS_DESCRIPTION
"drives USB DMX512 lighting interfaces (command-line program)
The vexa program lists the USB DMX512 interfaces that are connected, sends
and fades frames, monitors the frames received and sets the output timing,
through the VexaLib library.")

  get_property(_vexa_packaged_bridge GLOBAL PROPERTY VEXA_PACKAGED_BRIDGE)
  if(_vexa_packaged_bridge)
    set(CPACK_DEBIAN_TOOLS_PACKAGE_CONTROL_EXTRA "${PROJECT_SOURCE_DIR}/packaging/debian/conffiles")
  endif()

  set(CPACK_DEBIAN_PYTHON_PACKAGE_NAME "${VEXA_DEB_PYTHON}")
  set(CPACK_DEBIAN_PYTHON_PACKAGE_SECTION python)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_ARCHITECTURE all)
  set(CPACK_DEBIAN_PYTHON_PACKAGE_DEPENDS "python3:any, ${VEXA_DEB_RUNTIME} (>= ${PROJECT_VERSION})")
  set(CPACK_DEBIAN_PYTHON_DESCRIPTION
"drives USB DMX512 lighting interfaces (Python 3 package)
The Python package vexa lists the USB DMX512 interfaces that are connected,
opens one, sends and reads DMX512 frames and sets the output timing, through
the VexaLib shared library (ctypes; pure Python).")
endif()

include(CPack)
