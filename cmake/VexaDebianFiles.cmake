# What Debian expects of every package beyond its payload, installed per
# component on Linux (included by VexaInstall.cmake):
#   /usr/share/doc/<package>/copyright     machine-readable (DEP-5) licence
#   /usr/share/doc/<package>/changelog.gz  the project's changelog
#   /usr/share/man/man1/vexa.1.gz          with the program (Tools)
#   the documentation pages each package's users read: libvexa-dev the C API
#   and building pages, vexa-tools the program's and the bridge's
#   /usr/share/lintian/overrides/libvexa1  (see below)
# and the Python package (component Python, Debian package python3-vexa) where
# Debian's python3 finds modules of distribution packages. Compressed files are
# made with gzip -9n (no name, no time stamp), so the packages are reproducible.
set(VEXA_DEB_RUNTIME "libvexa${PROJECT_VERSION_MAJOR}")
set(VEXA_DEB_DEVELOPMENT "libvexa-dev")
set(VEXA_DEB_TOOLS "vexa-tools")
set(VEXA_DEB_PYTHON "python3-vexa")

set(VEXA_INSTALL_PYTHONDIR "lib/python3/dist-packages" CACHE STRING
    "Folder of the Python package vexa, relative to the prefix or absolute")

find_program(VEXA_GZIP gzip REQUIRED)
function(_vexa_gzip source output)
  set_property(DIRECTORY "${PROJECT_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${source}")
  get_filename_component(_dir "${output}" DIRECTORY)
  file(MAKE_DIRECTORY "${_dir}")
  execute_process(COMMAND "${VEXA_GZIP}" -9n -c INPUT_FILE "${source}" OUTPUT_FILE "${output}"
                  RESULT_VARIABLE _status)
  if(NOT _status EQUAL 0)
    message(FATAL_ERROR "gzip ${source}: ${_status}")
  endif()
endfunction()

set(_vexa_debian "${PROJECT_BINARY_DIR}/generated/debian")
_vexa_gzip("${PROJECT_SOURCE_DIR}/packaging/debian/changelog" "${_vexa_debian}/changelog.gz")
_vexa_gzip("${PROJECT_SOURCE_DIR}/packaging/man/vexa.1" "${_vexa_debian}/vexa.1.gz")

function(_vexa_install_debian_docs component package)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/copyright" "${_vexa_debian}/changelog.gz"
          ${ARGN} DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${package}" COMPONENT ${component})
endfunction()
_vexa_install_debian_docs(Runtime "${VEXA_DEB_RUNTIME}" "${PROJECT_SOURCE_DIR}/README.md")
_vexa_install_debian_docs(Development "${VEXA_DEB_DEVELOPMENT}"
  "${PROJECT_SOURCE_DIR}/docs/c-api.md" "${PROJECT_SOURCE_DIR}/docs/building.md")
_vexa_install_debian_docs(Python "${VEXA_DEB_PYTHON}" "${PROJECT_SOURCE_DIR}/python/README.md")

# The udev rules in libvexa1 are a template whose vendor and product ids are
# placeholders: there is no modalias an AppStream file could honestly provide,
# and the override tells lintian so.
install(FILES "${PROJECT_SOURCE_DIR}/packaging/debian/libvexa1.lintian-overrides"
  DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/lintian/overrides" RENAME "${VEXA_DEB_RUNTIME}"
  COMPONENT Runtime)

# The network bridge's service: systemd's unit folder under the prefix
# (/usr/lib/systemd/system, where Debian's systemd looks first) and the
# configuration folder (/etc when the prefix is /usr).
set(VEXA_INSTALL_SYSTEMDUNITDIR "lib/systemd/system" CACHE STRING
    "Folder of systemd's unit vexa-bridge.service, relative to the prefix or absolute")

# Tools' documents and manual page go with the program (see VexaInstall.cmake);
# with the bridge, also its service (not enabled by installing it) and its
# configuration, a conffile of the package (packaging/debian/conffiles).
function(_vexa_install_tools_docs)
  _vexa_install_debian_docs(Tools "${VEXA_DEB_TOOLS}"
    "${PROJECT_SOURCE_DIR}/docs/cli.md" "${PROJECT_SOURCE_DIR}/docs/bridge.md"
    "${PROJECT_SOURCE_DIR}/docs/console.md" "${PROJECT_SOURCE_DIR}/docs/shows.md")
  # The console page's pictures, where its links find them.
  file(GLOB _vexa_doc_images CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/docs/images/*.png")
  install(FILES ${_vexa_doc_images} DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEXA_DEB_TOOLS}/images"
          COMPONENT Tools)
  install(FILES "${_vexa_debian}/vexa.1.gz" DESTINATION "${CMAKE_INSTALL_MANDIR}/man1" COMPONENT Tools)
  get_target_property(_definitions vexa COMPILE_DEFINITIONS)
  if(NOT "VEXA_HAVE_BRIDGE" IN_LIST _definitions)
    return()
  endif()
  set_property(GLOBAL PROPERTY VEXA_PACKAGED_BRIDGE ON)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/systemd/vexa-bridge.service"
    DESTINATION "${VEXA_INSTALL_SYSTEMDUNITDIR}" COMPONENT Tools)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/bridge/bridge.toml"
    DESTINATION "${CMAKE_INSTALL_FULL_SYSCONFDIR}/vexa" COMPONENT Tools)
  install(FILES "${PROJECT_SOURCE_DIR}/packaging/bridge/bridge.toml"
    DESTINATION "${CMAKE_INSTALL_DATAROOTDIR}/doc/${VEXA_DEB_TOOLS}/examples" COMPONENT Tools)
endfunction()

# The modules only: no byte code (python3 compiles them where it may write).
file(GLOB _vexa_python_modules CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/python/vexa/*.py")
install(FILES ${_vexa_python_modules} "${PROJECT_SOURCE_DIR}/python/vexa/py.typed"
  DESTINATION "${VEXA_INSTALL_PYTHONDIR}/vexa" COMPONENT Python)
