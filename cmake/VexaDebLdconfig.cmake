# Run by CPack once the Debian packages are made (CPACK_POST_BUILD_SCRIPTS).
# CPack gives a package holding a shared library a postinst and a postrm that
# only call ldconfig. Debian refreshes the loader's cache with dpkg's ldconfig
# trigger instead (the package's triggers file, "activate-noawait ldconfig"),
# so such scripts are taken out again: the package is unpacked, a script that
# holds nothing but that call is removed, and the package is packed again.
# A script that does anything else is kept as it is.
find_program(_vexa_dpkg_deb dpkg-deb REQUIRED)

function(_vexa_only_ldconfig script result)
  file(STRINGS "${script}" _lines)
  set(_only TRUE)
  foreach(_line IN LISTS _lines)
    string(STRIP "${_line}" _line)
    if(NOT _line MATCHES [[^(|#!/bin/sh|set -e|if \[ "\$1" = "(configure|remove)" \]; then|ldconfig|fi)$]])
      set(_only FALSE)
    endif()
  endforeach()
  set(${result} ${_only} PARENT_SCOPE)
endfunction()

foreach(_deb IN LISTS CPACK_PACKAGE_FILES)
  if(NOT _deb MATCHES "\\.deb$")
    continue()
  endif()
  set(_tree "${_deb}.tree")
  file(REMOVE_RECURSE "${_tree}")
  execute_process(COMMAND "${_vexa_dpkg_deb}" -R "${_deb}" "${_tree}" COMMAND_ERROR_IS_FATAL ANY)
  if(NOT EXISTS "${_tree}/DEBIAN/triggers")
    file(REMOVE_RECURSE "${_tree}")
    continue()
  endif()
  set(_changed FALSE)
  foreach(_name postinst postrm)
    set(_script "${_tree}/DEBIAN/${_name}")
    if(EXISTS "${_script}")
      _vexa_only_ldconfig("${_script}" _only)
      if(_only)
        file(REMOVE "${_script}")
        set(_changed TRUE)
      endif()
    endif()
  endforeach()
  if(_changed)
    execute_process(COMMAND "${_vexa_dpkg_deb}" --root-owner-group --build "${_tree}" "${_deb}"
                    OUTPUT_QUIET COMMAND_ERROR_IS_FATAL ANY)
  endif()
  file(REMOVE_RECURSE "${_tree}")
endforeach()
